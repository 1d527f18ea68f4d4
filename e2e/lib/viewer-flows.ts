// The viewers and editors end to end, written once for both engines: small files of our own
// making are uploaded through the page's picker and opened from the list: an image (an SVG and a
// PNG), a PDF named in capitals, an MP3 and a WAV that report playing with advancing time, an
// MP4; a text file and a DOCX are edited and saved as new files that download with the edits
// (line breaks and paragraphs kept); the PNG is rotated, cropped and darkened and saved (its size
// and a pixel checked); two tracks are saved as a playlist, which plays one after the other.
import { expect, test } from 'vitest';
import { chunkExporting, webDist } from './browser.ts';
import { answerConsentBanner, signUpThroughPage } from './file-flows.ts';
import { docx, docxParagraphs, mediaFile, pdf, png, wavTone } from './media-fixtures.ts';
import { fill, waitFor, type PageDriver } from './page-driver.ts';
import type { LocalService } from './service.ts';
import { addNewUpload, closeUploads } from './upload-flows.ts';
import { until } from './wait.ts';

export interface ViewerFlowContext {
  service: () => LocalService;
  driver: () => PageDriver;
  /** Writes a picture of the window under this name, where the engine offers one. */
  screenshot?: (name: string) => Promise<void>;
}

const record = (name: string) => `#user-file-list [data-record-name="${name}"]`;
const NOTES = 'first line\nsecond line\n\nfourth line';
const LETTER = ['Dear reader,', 'A second paragraph.', 'Kind regards'];
const RED: [number, number, number] = [255, 0, 0];
const BLUE: [number, number, number] = [0, 0, 255];

const toast = (driver: PageDriver, text: string) =>
  until(`the toast "${text}"`, async () => {
    const shown = await driver.evaluate<string[]>(
      `return [...document.querySelectorAll('.qvn-toast')].map((t) => t.textContent);`,
    );
    return shown.some((s) => s?.includes(text)) || { pending: JSON.stringify(shown) };
  });

const noDialogOpen = (driver: PageDriver) =>
  until('every dialog to close', () =>
    driver.evaluate<boolean>(`return !document.querySelector('dialog[open]');`),
  );

async function closeViewer(driver: PageDriver, id: string): Promise<void> {
  await driver.evaluate(`document.getElementById(args[0]).open = false;`, id);
  await noDialogOpen(driver);
  // The closed viewer takes its content out again.
  await until(`the content of ${id} to go`, () =>
    driver.evaluate<boolean>(
      `return document.querySelectorAll('#' + args[0] + ' .viewer-dynamic-content').length === 0;`,
      id,
    ),
  );
}

/** The decrypted bytes of the listed file `name`, fetched in the page as the viewers fetch. */
async function downloadInPage(driver: PageDriver, name: string): Promise<Buffer> {
  await waitFor(driver, record(name), 60_000);
  const base64 = await driver.evaluate<string>(
    `const m = await import(args[0]);
     const id = document.querySelector('#user-file-list [data-record-name="' + args[1] + '"]').dataset.fileId;
     const r = await m.fetchAndDecryptFile({ FileId: id, Filename: args[1] });
     const bytes = new Uint8Array(await r.decryptedBlob.arrayBuffer());
     let text = ''; for (const b of bytes) text += String.fromCharCode(b);
     return btoa(text);`,
    chunkExporting(webDist(), 'download', 'fetchAndDecryptFile'),
    name,
  );
  return Buffer.from(base64, 'base64');
}

/** Waits until the audio player plays `name` and its position has moved on since it was first seen. */
async function playsWithAdvancingTime(driver: PageDriver, name: string): Promise<void> {
  const position = () =>
    driver.evaluate<{ headline: string; state: string | null; position: number }>(
      `const d = document.getElementById('audio-player-dialog'); const card = d.querySelector('[data-audio-state]');
       return { headline: d.headline, state: card?.dataset.audioState ?? null, position: Number(card?.dataset.position ?? 0) };`,
    );
  const first = await until(`${name} to play`, async () => {
    const now = await position();
    return (
      (now.headline === name && now.state === 'playing' && now.position > 0) || {
        pending: JSON.stringify(now),
      }
    );
  });
  expect(first).toBe(true);
  const start = (await position()).position;
  await until(`the position of ${name} to advance`, async () => {
    const now = await position();
    return (now.headline === name && now.position > start) || { pending: JSON.stringify(now) };
  });
}

/** Selects the tiles by a long press on the first and taps on the others. */
async function selectTiles(driver: PageDriver, names: string[]): Promise<void> {
  for (const [i, name] of names.entries()) {
    if (i === 0) {
      await driver.evaluate(
        `document.querySelector(args[0]).dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, pointerType: 'mouse', button: 0 }));`,
        record(name),
      );
      await waitFor(driver, `${record(name)}[data-selected="true"]`);
      await driver.evaluate(
        `document.querySelector(args[0]).dispatchEvent(new PointerEvent('pointerup', { bubbles: true, pointerType: 'mouse' }));`,
        record(name),
      );
    } else {
      await driver.click(record(name));
      await waitFor(driver, `${record(name)}[data-selected="true"]`);
    }
  }
}

async function itemMenu(driver: PageDriver, name: string, entry: string): Promise<void> {
  await driver.click(`${record(name)} [data-more-actions]`);
  await waitFor(driver, `dialog[open] [data-menu-entry="${entry}"]`);
  await driver.click(`dialog[open] [data-menu-entry="${entry}"]`);
}

/** Changes the editor's text the way typing does: the editor sees the change in its own content. */
const typeIntoEditor = (driver: PageDriver, paragraph: number, text: string) =>
  driver.evaluate(
    `document.querySelectorAll('#file_editor .ql-editor p')[args[0]].append(args[1]);`,
    paragraph,
    text,
  );

const editorLines = (driver: PageDriver) =>
  driver.evaluate<string[]>(
    `return [...document.querySelectorAll('#file_editor .ql-editor p')].map((p) => p.textContent);`,
  );

export function viewerFlows(ctx: ViewerFlowContext): void {
  const email = `viewers-${Date.now().toString(36)}@example.test`;
  const password = 'Tr0ub4dor&3-viewers';
  const shot = (name: string) => ctx.screenshot?.(name) ?? Promise.resolve();

  test('sign up and upload an image, a PDF, an MP3, a WAV, an MP4, a text file and a DOCX', async () => {
    const driver = ctx.driver();
    await signUpThroughPage(driver, email, password, () => ctx.service().control.lastCode(email));
    await driver.load('/dashboard');
    await waitFor(driver, '[data-empty-state="vault"]', 30000);
    await answerConsentBanner(driver);
    const files: Record<string, Buffer> = {
      'Photo.png': png(80, 60, (x) => (x < 40 ? RED : BLUE)),
      'Logo.SVG': Buffer.from(
        '<svg xmlns="http://www.w3.org/2000/svg" width="64" height="48"><rect width="64" height="48" fill="#22c55e"/></svg>',
      ),
      'Report.PDF': pdf(['First page', 'Second page']),
      'song.mp3': mediaFile('mp3', 2.5),
      'tone.wav': wavTone(2),
      'clip.mp4': mediaFile('mp4', 3),
      'notes.txt': Buffer.from(NOTES),
      'letter.docx': await docx(LETTER),
    };
    await addNewUpload(driver);
    await driver.evaluate(
      `await until(() => (window.__qvnInputs || []).length > 0);
       const input = window.__qvnInputs.pop();
       const transfer = new DataTransfer();
       for (const [name, base64] of args[0]) transfer.items.add(new File([Uint8Array.from(atob(base64), (c) => c.charCodeAt(0))], name));
       input.files = transfer.files;
       input.dispatchEvent(new Event('change', { bubbles: true }));
       async function until(test) { while (!test()) await new Promise((r) => setTimeout(r, 20)); }`,
      Object.entries(files).map(([name, bytes]) => [name, bytes.toString('base64')]),
    );
    for (const name of Object.keys(files)) await waitFor(driver, record(name), 120_000);
    await closeUploads(driver);
  }, 300_000);

  test('images open in the image viewer: a PNG, and an SVG typed by its name', async () => {
    const driver = ctx.driver();
    for (const [name, width] of [
      ['Logo.SVG', 64],
      ['Photo.png', 80],
    ] as const) {
      await driver.click(record(name));
      await waitFor(driver, '#image-viewer-dialog[open] img[data-viewer-image]');
      expect(
        await driver.evaluate<number>(
          `return document.querySelector('#image-viewer-dialog img[data-viewer-image]').naturalWidth;`,
        ),
      ).toBe(width);
      expect(
        await driver.evaluate<boolean>(
          `return !document.querySelector('#image-viewer-dialog [data-viewer-download]').disabled;`,
        ),
      ).toBe(true);
      if (name === 'Photo.png') await shot('viewer-image');
      await closeViewer(driver, 'image-viewer-dialog');
    }
  });

  test('a PDF named in capitals shows its first page, " / 2" and moves to the next', async () => {
    const driver = ctx.driver();
    await driver.click(record('Report.PDF'));
    await waitFor(driver, '#pdf-viewer-dialog[open] [data-pdf-rendered="1"] canvas', 60_000);
    expect(
      await driver.evaluate<string>(
        `return document.querySelector('#pdf-viewer-dialog [data-pdf-count]').textContent;`,
      ),
    ).toBe(' / 2');
    // The page is drawn: some of its pixels are dark text on the white page.
    const inked = await driver.evaluate<number>(
      `const c = document.querySelector('#pdf-viewer-dialog [data-pdf-rendered] canvas');
       const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data; let n = 0;
       for (let i = 0; i < d.length; i += 4) if (d[i] < 128 && d[i + 3] > 0) n++; return n;`,
    );
    expect(inked).toBeGreaterThan(50);
    await shot('viewer-pdf');
    await driver.click('#pdf-viewer-dialog [aria-label="Next"]');
    await waitFor(driver, '#pdf-viewer-dialog [data-pdf-rendered="2"] canvas');
    await closeViewer(driver, 'pdf-viewer-dialog');
  });

  test('an MP3 and a WAV play in the audio player with advancing time', async () => {
    const driver = ctx.driver();
    await driver.click(record('song.mp3'));
    // The player card is there at once, with its loading sign until the sound is ready.
    await waitFor(driver, '#audio-player-dialog[open] [data-audio-state]');
    await playsWithAdvancingTime(driver, 'song.mp3');
    // The engine may learn the duration only once the sound plays: the total shows it then.
    await until('the total time of song.mp3 to show', async () => {
      const total = await driver.evaluate<string | null>(
        `return document.querySelector('#audio-player-dialog [data-audio-total]')?.textContent ?? null;`,
      );
      return (total !== null && /^\d+:\d\d$/.test(total)) || { pending: String(total) };
    });
    const card = await driver.evaluate<{
      loading: boolean;
      elapsed: string;
      total: string;
      close: boolean;
      sliderWidth: number;
      cardWidth: number;
    }>(
      `const d = document.getElementById('audio-player-dialog');
       const card = d.querySelector('[data-audio-state]');
       const slider = d.querySelector('#audio-player-slider');
       return {
         loading: !!d.querySelector('[data-audio-loading]'),
         elapsed: d.querySelector('[data-audio-elapsed]').textContent,
         total: d.querySelector('[data-audio-total]').textContent,
         close: !!card.querySelector('[data-viewer-close][aria-label="Close"]'),
         sliderWidth: slider.getBoundingClientRect().width,
         cardWidth: card.clientWidth - parseFloat(getComputedStyle(card).paddingLeft) - parseFloat(getComputedStyle(card).paddingRight),
       };`,
    );
    expect(card.loading).toBe(false);
    expect(card.elapsed).toMatch(/^\d+:\d\d$/);
    expect(card.total).toMatch(/^\d+:\d\d$/);
    expect(card.total).not.toBe('0:00');
    expect(card.close).toBe(true);
    // The slider spans the card's whole inner width.
    expect(Math.abs(card.sliderWidth - card.cardWidth)).toBeLessThan(2);
    await shot('viewer-audio');
    await driver.click('#audio-player-dialog [data-viewer-close]');
    await noDialogOpen(driver);
    await driver.click(record('tone.wav'));
    await playsWithAdvancingTime(driver, 'tone.wav');
    // Closed and opened again in one go, before the engine's close event: one player remains,
    // and it plays the new file.
    await driver.evaluate(
      `document.querySelector('#audio-player-dialog [data-viewer-close]').click();
       document.querySelector(args[0]).click();`,
      record('song.mp3'),
    );
    await playsWithAdvancingTime(driver, 'song.mp3');
    expect(
      await driver.evaluate<number>(
        `return document.querySelectorAll('#audio-player-dialog .viewer-dynamic-content').length;`,
      ),
    ).toBe(1);
    await closeViewer(driver, 'audio-player-dialog');
  });

  test('an MP4 plays in the video player with advancing time', async () => {
    const driver = ctx.driver();
    await driver.click(record('clip.mp4'));
    await waitFor(driver, '#video-player-dialog[open] video[data-viewer-video]');
    await driver.evaluate(
      `const v = document.querySelector('#video-player-dialog video'); v.muted = true; await v.play();`,
    );
    const time = () =>
      driver.evaluate<number>(
        `return document.querySelector('#video-player-dialog video').currentTime;`,
      );
    await until('the video to play', async () => (await time()) > 0 || { pending: 'at 0' });
    const start = await time();
    await until(
      'the video time to advance',
      async () => (await time()) > start || { pending: `at ${start}` },
    );
    expect(
      await driver.evaluate<number>(
        `return document.querySelector('#video-player-dialog video').videoWidth;`,
      ),
    ).toBe(160);
    await shot('viewer-video');
    await closeViewer(driver, 'video-player-dialog');
  });

  test('a text file opens with its line breaks, and the edit is saved as a new file that downloads with it', async () => {
    const driver = ctx.driver();
    await driver.click(record('notes.txt'));
    await waitFor(driver, '#file_editor_dialog[open] #file_editor .ql-editor');
    await until(
      'the text to load',
      async () =>
        JSON.stringify(await editorLines(driver)) ===
          JSON.stringify(['first line', 'second line', '', 'fourth line']) || {
          pending: JSON.stringify(await editorLines(driver)),
        },
    );
    expect(
      await driver.evaluate<boolean>(
        `return document.querySelector('[data-editor-save]').disabled;`,
      ),
    ).toBe(true);
    await typeIntoEditor(driver, 1, ', edited');
    await waitFor(driver, '[data-editor-save]:not([disabled])');
    await shot('editor-text');
    await driver.click('[data-editor-save]');
    await toast(driver, 'File saved');
    const saved = await downloadInPage(driver, 'notes - Copy(1).txt');
    expect(saved.toString('utf8')).toBe('first line\nsecond line, edited\n\nfourth line');
    // A second save names its copy against the folder that now lists the first one.
    await typeIntoEditor(driver, 3, ' again');
    await waitFor(driver, '[data-editor-save]:not([disabled])');
    await driver.click('[data-editor-save]');
    const again = await downloadInPage(driver, 'notes - Copy(2).txt');
    expect(again.toString('utf8')).toBe('first line\nsecond line, edited\n\nfourth line again');
    // Saved: closing asks nothing.
    await driver.click('#file_editor_dialog [data-dialog-close]');
    await noDialogOpen(driver);
  });

  test('a DOCX opens as its paragraphs, and the edit is saved as a DOCX of the same paragraphs', async () => {
    const driver = ctx.driver();
    await driver.click(record('letter.docx'));
    await waitFor(driver, '#file_editor_dialog[open] #file_editor .ql-editor');
    await until(
      'the paragraphs to load',
      async () =>
        JSON.stringify(await editorLines(driver)) === JSON.stringify(LETTER) || {
          pending: JSON.stringify(await editorLines(driver)),
        },
    );
    await typeIntoEditor(driver, 2, ', the editor');
    await waitFor(driver, '[data-editor-save]:not([disabled])');
    await driver.click('[data-editor-save]');
    await toast(driver, 'File saved');
    const saved = await downloadInPage(driver, 'letter - Copy(1).docx');
    expect(await docxParagraphs(saved)).toEqual([LETTER[0], LETTER[1], `${LETTER[2]}, the editor`]);
    await driver.click('#file_editor_dialog [data-dialog-close]');
    await noDialogOpen(driver);
  });

  test('the image is rotated, cropped and darkened, and saved as a new image of that size and colour', async () => {
    const driver = ctx.driver();
    await itemMenu(driver, 'Photo.png', 'Edit image');
    const canvasSize = () =>
      driver.evaluate<number[]>(
        `const c = document.querySelector('[data-image-editor] canvas[data-editor-canvas]'); return c ? [c.width, c.height] : [];`,
      );
    await until(
      'the image to load',
      async () =>
        JSON.stringify(await canvasSize()) === '[80,60]' || {
          pending: JSON.stringify(await canvasSize()),
        },
    );
    await driver.click('[data-image-editor] [data-tool="Rotate →"]');
    expect(await canvasSize()).toEqual([60, 80]);
    // After a clockwise turn the red half is on top: crop the lower left quarter, all blue.
    await driver.click('[data-image-editor] [data-tool="Crop"]');
    await waitFor(driver, '[data-image-editor] [data-crop-overlay]');
    await driver.evaluate(
      `const c = document.querySelector('[data-image-editor] canvas[data-editor-canvas]').getBoundingClientRect();
       const at = (type, target, fx, fy) => target.dispatchEvent(new PointerEvent(type, { bubbles: true, clientX: c.left + c.width * fx, clientY: c.top + c.height * fy }));
       const overlay = document.querySelector('[data-crop-overlay]');
       at('pointerdown', overlay, 0, 0.5); at('pointermove', window, 0.5, 1); at('pointerup', window, 0.5, 1);`,
    );
    await until(
      'the crop to apply',
      async () =>
        JSON.stringify(await canvasSize()) === '[30,40]' || {
          pending: JSON.stringify(await canvasSize()),
        },
    );
    await driver.evaluate(
      `const s = document.querySelector('[data-slider="Brightness"]'); s.value = '50'; s.dispatchEvent(new Event('input', { bubbles: true }));`,
    );
    await shot('editor-image');
    await driver.click('[data-editor-save-image]');
    await toast(driver, 'Edited image saved to vault.');
    const saved = await downloadInPage(driver, 'Photo (edited).png');
    const decoded = await driver.evaluate<{ w: number; h: number; pixel: number[] }>(
      `const bytes = Uint8Array.from(atob(args[0]), (c) => c.charCodeAt(0));
       const bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
       const c = document.createElement('canvas'); c.width = bitmap.width; c.height = bitmap.height;
       const g = c.getContext('2d'); g.drawImage(bitmap, 0, 0);
       return { w: c.width, h: c.height, pixel: [...g.getImageData(15, 20, 1, 1).data] };`,
      saved.toString('base64'),
    );
    expect([decoded.w, decoded.h]).toEqual([30, 40]);
    const [r, g, b, a] = decoded.pixel;
    expect([r, g, a]).toEqual([0, 0, 255]);
    expect(Math.abs(b! - 128)).toBeLessThanOrEqual(3);
  });

  test('Play queue from the selection bar plays the selected tracks one after the other', async () => {
    const driver = ctx.driver();
    await noDialogOpen(driver);
    await selectTiles(driver, ['song.mp3', 'tone.wav']);
    await driver.click('[data-bulk="play"]');
    await playsWithAdvancingTime(driver, 'song.mp3');
    expect(
      await driver.evaluate<boolean>(`return !document.getElementById('file-actions-bar');`),
    ).toBe(true);
    await playsWithAdvancingTime(driver, 'tone.wav');
    await closeViewer(driver, 'audio-player-dialog');
  });

  test('a viewer whose file cannot be fetched says so and closes; one closed while loading shows nothing', async () => {
    const driver = ctx.driver();
    const control = ctx.service().control;
    const toasts = () =>
      driver.evaluate<string[]>(
        `return [...document.querySelectorAll('.qvn-toast')].map((t) => t.textContent);`,
      );
    for (const [name, dialog, text] of [
      ['Photo.png', 'image-viewer-dialog', 'Error loading image: '],
      ['Report.PDF', 'pdf-viewer-dialog', 'Failed to load the document preview: '],
      ['song.mp3', 'audio-player-dialog', 'Error loading the audio file'],
    ] as const) {
      const fault = await control.addFault({
        method: 'GET',
        path: 'vault/files/*/download',
        status: 500,
        times: 1,
      });
      try {
        await driver.click(record(name));
        await toast(driver, text);
        await until(`${dialog} to close`, () =>
          driver.evaluate<boolean>(`return !document.getElementById(args[0]).open;`, dialog),
        );
      } finally {
        await control.removeFault(fault.id).catch(() => undefined);
      }
    }

    // Closed while its file is still on the way: when the answer comes, nothing shows.
    const slow = await control.addFault({
      method: 'GET',
      path: 'vault/files/*/download',
      delayMs: 3000,
      times: 1,
    });
    const before = (await toasts()).length;
    await driver.click(record('Photo.png'));
    await waitFor(driver, '#image-viewer-dialog[open]');
    await closeViewer(driver, 'image-viewer-dialog');
    await until('the slow answer to be sent', async () =>
      (await control.requests()).some((r) => r.fault === slow.id && r.status !== undefined),
    );
    // A viewer opened after it has its file shown: the page has handled the earlier answer.
    await driver.click(record('Logo.SVG'));
    await waitFor(driver, '#image-viewer-dialog[open] img[data-viewer-image]');
    expect(
      await driver.evaluate<number>(
        `return document.querySelectorAll('#image-viewer-dialog img[data-viewer-image]').length;`,
      ),
    ).toBe(1);
    expect((await toasts()).slice(before).filter((t) => /error|failed/i.test(t ?? ''))).toEqual([]);
    await closeViewer(driver, 'image-viewer-dialog');
  });

  test('two tracks are saved as a playlist, which plays them one after the other from the list', async () => {
    const driver = ctx.driver();
    await noDialogOpen(driver);
    await waitFor(driver, record('Photo (edited).png'));
    const ids = await driver.evaluate<string[]>(
      `return ['song.mp3', 'tone.wav'].map((n) => document.querySelector('#user-file-list [data-record-name="' + n + '"]').dataset.fileId);`,
    );
    await selectTiles(driver, ['song.mp3', 'tone.wav']);
    await driver.click('[data-bulk="playlist"]');
    await waitFor(driver, 'dialog.generic-dialog[open] input');
    await fill(driver, 'dialog.generic-dialog[open] input', 'Road trip');
    await driver.click('dialog.generic-dialog[open] [data-action="confirm"]');
    await toast(driver, 'Playlist saved.');
    const playlist = JSON.parse((await downloadInPage(driver, 'Road trip.qvnpl')).toString('utf8'));
    expect(playlist).toMatchObject({ v: 1, name: 'Road trip', items: ids });
    await driver.click('[data-view-toggle]');
    await waitFor(driver, '#user-file-list[data-view="list"]');
    await driver.click(record('Road trip.qvnpl'));
    await playsWithAdvancingTime(driver, 'song.mp3');
    expect(
      await driver.evaluate<boolean[]>(
        `return ['Previous track', 'Next track'].map((l) => document.querySelector('#audio-player-dialog [aria-label="' + l + '"]').disabled);`,
      ),
    ).toEqual([true, false]);
    // At the end of the first track the second one starts by itself.
    await playsWithAdvancingTime(driver, 'tone.wav');
    expect(
      await driver.evaluate<boolean[]>(
        `return ['Previous track', 'Next track'].map((l) => document.querySelector('#audio-player-dialog [aria-label="' + l + '"]').disabled);`,
      ),
    ).toEqual([false, true]);
    await closeViewer(driver, 'audio-player-dialog');
    await driver.click('[data-view-toggle]');
  });
}
