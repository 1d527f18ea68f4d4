import { describe, expect, test } from 'vitest';
import { voiceNoteFile, withoutRepeatedBoxes } from './voice-note';

/** A top-level box of `type` whose body is `body`. */
function box(type: string, ...body: number[]): Uint8Array {
  const out = new Uint8Array(8 + body.length);
  new DataView(out.buffer).setUint32(0, out.length);
  out.set(
    [...type].map((c) => c.charCodeAt(0)),
    4,
  );
  out.set(body, 8);
  return out;
}

const join = (...parts: Uint8Array[]) => new Uint8Array(parts.flatMap((p) => [...p]));

const ftyp = box('ftyp', 0x6d, 0x70, 0x34, 0x32);
const moov = box('moov', 1, 2, 3);
const moof = (sequence: number) => box('moof', 0, 0, 0, sequence);
const mdat = (...samples: number[]) => box('mdat', ...samples);

describe('voice note file', () => {
  test.each([
    [
      "WebKit's stream: the file type at the start and the last fragment at the stop handed out twice",
      join(ftyp, ftyp, moov, moof(1), mdat(7, 7), moof(2), moof(2), mdat(9)),
      join(ftyp, moov, moof(1), mdat(7, 7), moof(2), mdat(9)),
    ],
    [
      'fragments that differ only in their sequence number all stay',
      join(ftyp, moov, moof(1), moof(2), mdat(5)),
      join(ftyp, moov, moof(1), moof(2), mdat(5)),
    ],
    ['a box repeated further apart stays', join(ftyp, moov, ftyp), join(ftyp, moov, ftyp)],
    ['three in a row keep one', join(ftyp, moof(3), moof(3), moof(3)), join(ftyp, moof(3))],
  ])('%s', (_, recorded, sent) => {
    expect([...withoutRepeatedBoxes(recorded)]).toEqual([...sent]);
  });

  test.each([
    [
      "Chromium's WebM, which is no box stream",
      new Uint8Array([0x1a, 0x45, 0xdf, 0xa3, 0x9f, 0x42]),
    ],
    ['a box that claims more than the file holds', join(ftyp, ftyp, box('mdat', 1).subarray(0, 8))],
    [
      'a box shorter than its own header',
      join(ftyp, ftyp, new Uint8Array([0, 0, 0, 4, 0x6d, 0x64])),
    ],
    ['nothing at all', new Uint8Array(0)],
  ])('%s is sent as recorded', (_, recorded) => {
    expect(withoutRepeatedBoxes(recorded)).toBe(recorded);
  });

  test("the file joins the recorder's pieces in order, a piece boundary falling inside a box", async () => {
    const stream = join(ftyp, ftyp, moov, moof(1), mdat(4, 4, 4));
    const pieces = [stream.subarray(0, 20), stream.subarray(20, 50), stream.subarray(50)].map(
      (part) => new Blob([part]),
    );
    const file = await voiceNoteFile(pieces);
    expect(file.type).toBe('audio/mp4');
    expect(file.name).toBe('voice_message.mp4');
    expect([...new Uint8Array(await file.arrayBuffer())]).toEqual([
      ...join(ftyp, moov, moof(1), mdat(4, 4, 4)),
    ]);
  });
});
