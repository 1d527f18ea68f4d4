// The viewers and editors in the real shell: its web view's media engine (GStreamer) plays the
// audio and video, its canvas draws the image editor's adjustments. Screenshots of each viewer go
// to e2e/output/. The test machine has no sound device: the client's GStreamer is given its fake
// audio sink, which keeps time like a real one, in place of the device sinks; the demuxers and
// decoders are the real ones.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { beforeAll, describe, expect, test } from 'vitest';
import { shellFixture } from '../lib/fixture.ts';
import { MEDIA_KINDS, mediaFile } from '../lib/media-fixtures.ts';
import { viewerFlows } from '../lib/viewer-flows.ts';

const output = join(import.meta.dirname, '../output');
const NO_SOUND_DEVICE = {
  GST_PLUGIN_FEATURE_RANK:
    'fakeaudiosink:MAX,pulsesink:NONE,alsasink:NONE,openalsink:NONE,jackaudiosink:NONE,oss4sink:NONE,osssink:NONE',
};

// The types the viewers give these kinds (web/src/viewers/media-types.ts).
const MEDIA_TYPES: Record<string, string> = {
  mp3: 'audio/mpeg',
  wav: 'audio/wav',
  ogg: 'audio/ogg',
  opus: 'audio/ogg; codecs=opus',
  m4a: 'audio/mp4',
  aac: 'audio/aac',
  flac: 'audio/flac',
  mp4: 'video/mp4',
  m4v: 'video/mp4',
  mov: 'video/quicktime',
  mkv: 'video/x-matroska',
  webm: 'video/webm',
  avi: 'video/x-msvideo',
  flv: 'video/x-flv',
  wmv: 'video/x-ms-wmv',
};

describe('viewers and editors in the shell', () => {
  const fx = shellFixture({ env: () => NO_SOUND_DEVICE, quietClose: true });
  const { driver } = fx;
  beforeAll(() => mkdirSync(output, { recursive: true }));

  viewerFlows({
    ...fx.parts,
    screenshot: async (name) =>
      writeFileSync(join(output, `shell-${name}.png`), await fx.session.screenshot()),
  });

  // Plays a media file of one kind from a Blob in the web view, started by script, not by a click.
  const playOutcome = (extension: string, muted: boolean) =>
    driver.evaluate<string>(
      `const [kind, type, base64, muted] = args;
       const media = document.createElement(kind);
       media.muted = muted;
       media.src = URL.createObjectURL(new Blob([Uint8Array.from(atob(base64), (c) => c.charCodeAt(0))], { type }));
       try {
         const outcome = await new Promise((resolve) => {
           media.onerror = () => resolve('error ' + (media.error ? media.error.code : '?'));
           media.ontimeupdate = () => media.currentTime > 0.2 && resolve('plays');
           media.play().catch((e) => resolve('refused ' + e.name));
         });
         return outcome;
       } finally { media.pause(); URL.revokeObjectURL(media.src); }`,
      MEDIA_KINDS[extension]!.kind,
      MEDIA_TYPES[extension],
      mediaFile(extension, 1).toString('base64'),
      muted,
    );

  test('every audio and video kind the file manager routes to a player plays in the web view', async () => {
    const played: Record<string, string> = {};
    for (const extension of Object.keys(MEDIA_KINDS))
      played[extension] = await playOutcome(extension, true);
    console.log(`media kinds in the shell: ${JSON.stringify(played)}`);
    expect(Object.entries(played).filter(([, outcome]) => outcome !== 'plays')).toEqual([]);
  });

  // A player starts its track once the file is fetched and opened, and a queue its next track when
  // one ends: long after any click, so sound must not need one.
  test('a track with sound starts with no click just before it', async () => {
    expect(await playOutcome('mp3', false)).toBe('plays');
  });
});
