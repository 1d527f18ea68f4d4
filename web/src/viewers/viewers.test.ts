// The viewers' and editors' logic without a page: which viewer a name opens (letter case
// ignored), the type a decrypted blob is given, the playlist file, the editor's text and files,
// and the image editor's sizes, names and pixel adjustments.
import { describe, expect, test } from 'vitest';
import { openActionFor } from '../vault/kinds';
import type { FileRecord } from '../crypto/chat-db-types';
import { AUDIO_PLAYER_FORMATS, sliderValue } from './audio-player';
import {
  docxTextToLines,
  editedBlob,
  editKind,
  editorText,
  targetFolder,
  UNSUPPORTED_EDIT,
} from './editor-text';
import {
  adjustPixels,
  capSize,
  editedName,
  EXPORT_MAX,
  exportType,
  freshState,
  nameForWrittenType,
  outputSize,
  pixelRect,
  rotateLeft,
  rotateRight,
  selectionFractions,
} from './image-edit';
import { typedBlob, typeForName } from './media-types';
import { fitScale, pageFromInput } from './pdf-viewer';
import {
  buildPlaylist,
  INVALID_PLAYLIST,
  isPlaylistName,
  parsePlaylist,
  playlistFileName,
  resolvePlaylistItems,
} from './playlist-format';
import { fileRecord } from '../vault/test-records';

const record = (name: string, extra: Partial<FileRecord> = {}): FileRecord =>
  fileRecord({
    FileId: `id-${name}`,
    Filename: name,
    FileSize: 100,
    UploadTimestamp: '',
    ...extra,
  });

describe('opening a record by its name', () => {
  const ROUTES: [string[], string][] = [
    [['.txt', '.docx'], 'editor'],
    [['.mp3', '.wav', '.ogg', '.m4a', '.opus', '.aac', '.flac'], 'audio'],
    [['.mp4', '.webm', '.mov', '.mkv', '.avi', '.flv', '.wmv', '.m4v'], 'video'],
    [['.jpg', '.jpeg', '.png', '.gif', '.webp', '.bmp', '.svg'], 'image'],
    [['.pdf'], 'pdf'],
    [['.zip', '.doc', '.heic', '.bin', ''], 'download'],
  ];
  const cases = ROUTES.flatMap(([extensions, action]) =>
    extensions.flatMap((ext) =>
      [
        `file${ext}`,
        `FILE${ext.toUpperCase()}`,
        `File${ext.charAt(0)}${ext.slice(1, 2).toUpperCase()}${ext.slice(2)}`,
      ].map((name) => [name, action] as const),
    ),
  );
  test.each(cases)('%s opens %s in both views', (name, action) => {
    expect(openActionFor(record(name), 'grid')).toBe(action);
    expect(openActionFor(record(name), 'list')).toBe(action);
  });

  test.each(['mix.qvnpl', 'MIX.QVNPL'])(
    '%s is a playlist in the list view and a download in the grid',
    (name) => {
      expect(openActionFor(record(name), 'list')).toBe('playlist');
      expect(openActionFor(record(name), 'grid')).toBe('download');
      expect(isPlaylistName(name)).toBe(true);
    },
  );

  test('every kind the router sends to the audio player is one the player tries', () => {
    for (const [extensions, action] of ROUTES) {
      if (action === 'audio')
        expect(extensions.map((e) => e.slice(1))).toEqual(
          expect.arrayContaining(AUDIO_PLAYER_FORMATS),
        );
    }
  });
});

describe('the type a decrypted blob is given', () => {
  test.each([
    ['logo.SVG', 'image/svg+xml'],
    ['photo.JPG', 'image/jpeg'],
    ['song.mp3', 'audio/mpeg'],
    ['tone.wav', 'audio/wav'],
    ['track.m4a', 'audio/mp4'],
    ['track.aac', 'audio/aac'],
    ['track.flac', 'audio/flac'],
    ['clip.mp4', 'video/mp4'],
    ['clip.mov', 'video/quicktime'],
    ['paper.pdf', 'application/pdf'],
    ['noextension', ''],
  ])('%s: %s', async (name, type) => {
    expect(typeForName(name)).toBe(type);
    const typed = typedBlob(new Blob([new Uint8Array([1, 2, 3])]), name);
    expect(typed.type).toBe(type);
    expect([...new Uint8Array(await typed.arrayBuffer())]).toEqual([1, 2, 3]);
  });
});

describe('the playlist file', () => {
  test('round trip: the name trimmed, the items in order, version 1', () => {
    const built = buildPlaylist('  Road trip ', ['id-2', 'id-1'], 1700000000000);
    expect(built).toEqual({
      v: 1,
      name: 'Road trip',
      items: ['id-2', 'id-1'],
      created: 1700000000000,
    });
    expect(parsePlaylist(JSON.stringify(built))).toEqual(built);
  });

  test.each([
    ['a/b', 'a_b.qvnpl'],
    ['  x\\y:z*?"<>|w ', 'x_y_z______w.qvnpl'],
    ['Mix', 'Mix.qvnpl'],
  ])('%j is stored as %j', (name, file) => expect(playlistFileName(name)).toBe(file));

  test.each([
    [' ', ['a'], 'Playlist needs a name.'],
    [undefined, ['a'], 'Playlist needs a name.'],
    ['Mix', [], 'Playlist needs at least one track.'],
    ['Mix', 'a', 'Playlist needs at least one track.'],
  ])('name %j and items %j fail with %j', (name, items, text) => {
    expect(() => buildPlaylist(name, items, 0)).toThrow(text);
  });

  test.each([
    ['{"v":2,"name":"x","items":[],"created":1}', INVALID_PLAYLIST],
    ['{"v":1,"name":"x","items":"a"}', INVALID_PLAYLIST],
    ['[1]', INVALID_PLAYLIST],
    ['null', INVALID_PLAYLIST],
  ])('%s is refused with %j', (text, message) =>
    expect(() => parsePlaylist(text)).toThrow(message),
  );

  test('text that is not JSON fails with the parser message', () => {
    expect(() => parsePlaylist('not json')).toThrow(SyntaxError);
  });

  test('items resolve to the shown records, else to placeholders fetched by id', () => {
    const a = record('a.mp3');
    const queue = resolvePlaylistItems(['elsewhere', a.FileId], [a]);
    expect(queue.map((r) => [r.FileId, r.Filename])).toEqual([
      ['elsewhere', '?'],
      [a.FileId, 'a.mp3'],
    ]);
  });
});

describe('the document editor', () => {
  test.each([
    ['notes.txt', 'text'],
    ['NOTES.TXT', 'text'],
    ['letter.docx', 'docx'],
    ['Old.DOC', 'docx'],
    ['data.csv', null],
  ])('%s is edited as %s', (name, kind) => expect(editKind(name)).toBe(kind));

  test('a DOCX file’s paragraphs become lines, empty paragraphs included, and the editor’s final break goes', () => {
    expect(docxTextToLines('First\n\n\n\nThird\n\n')).toBe('First\n\nThird');
    expect(editorText('one\ntwo\n')).toBe('one\ntwo');
  });

  test('a text file is written back with its line breaks', async () => {
    const blob = await editedBlob('notes.TXT', 'one\n\ntwo', () => import('docx'));
    expect([blob.type, await blob.text()]).toEqual(['text/plain', 'one\n\ntwo']);
  });

  test('a DOCX file is written back with one paragraph per line, which the reader finds again', async () => {
    const text = 'First paragraph\n\nThird, after an empty one';
    const blob = await editedBlob('letter.docx', text, () => import('docx'));
    const mammoth = (await import('mammoth')).default;
    const read = await mammoth.extractRawText({ buffer: Buffer.from(await blob.arrayBuffer()) });
    expect(docxTextToLines(read.value)).toBe(text);
  });

  test('other names cannot be saved', async () => {
    await expect(editedBlob('sheet.csv', 'x', () => import('docx'))).rejects.toThrow(
      UNSUPPORTED_EDIT,
    );
  });

  test.each([
    ['its own folder', record('a.txt', { FileLocation: 'f1' }), [], 'f1'],
    [
      'its cached record’s folder',
      record('a.txt', { FileLocation: '' }),
      [record('a.txt', { FileLocation: 'f2' })],
      'f2',
    ],
    ['the open folder', record('a.txt', { FileLocation: '' }), [], 'open'],
  ])('a copy is saved into %s', (_what, item, cached, folder) => {
    expect(targetFolder(item, cached, 'open')).toBe(folder);
  });
});

describe('the image editor', () => {
  test.each([
    [4000, 3000, 90, 4096, { w: 3000, h: 4000 }],
    [6000, 3000, 0, 4096, { w: 4096, h: 2048 }],
    [800, 600, 180, 1400, { w: 800, h: 600 }],
  ] as const)('%i × %i turned %i° at most %i: %j', (w, h, rotation, max, size) => {
    expect(capSize(outputSize({ ...freshState(w, h), rotation }), max)).toEqual(size);
  });

  test('rotation steps a quarter turn each way', () => {
    expect([rotateLeft(0), rotateLeft(90), rotateRight(270), rotateRight(90)]).toEqual([
      270, 0, 0, 180,
    ]);
  });

  test.each([
    ['photo.jpeg', 'image/jpeg', 'photo (edited).jpeg'],
    ['Photo.PNG', 'image/png', 'Photo (edited).PNG'],
    ['art.webp', 'image/webp', 'art (edited).webp'],
    ['noext', 'image/png', 'noext (edited)'],
    ['.hidden', 'image/png', '.hidden (edited)'],
    ['', 'image/png', 'image (edited).png'],
  ])('%j is saved as %s named %j', (name, type, saved) => {
    expect(exportType(name || 'image.png')).toBe(type);
    expect(editedName(name)).toBe(saved);
  });

  test('a WebP the engine wrote as PNG is named as PNG', () => {
    expect(nameForWrittenType('art (edited).webp', 'image/webp', 'image/png')).toBe(
      'art (edited).png',
    );
    expect(nameForWrittenType('art (edited).webp', 'image/webp', 'image/webp')).toBe(
      'art (edited).webp',
    );
  });

  test('a selection below 6 pixels either way does not crop; a larger one becomes fractions', () => {
    expect(selectionFractions({ x: 10, y: 10 }, { x: 15, y: 50 }, { w: 200, h: 100 })).toBeNull();
    const fractions = selectionFractions({ x: 150, y: 80 }, { x: 50, y: 30 }, { w: 200, h: 100 })!;
    expect(fractions).toEqual({ x: 0.25, y: 0.3, w: 0.5, h: 0.5 });
    expect(pixelRect(fractions, EXPORT_MAX, 2048)).toEqual({ x: 1024, y: 614, w: 2048, h: 1024 });
  });

  test('brightness and contrast change the pixels as the drawing filter would, alpha kept', () => {
    // Four pixels: black, mid grey, light grey, white; the last half transparent.
    const fixture = () =>
      new Uint8ClampedArray([
        0, 0, 0, 255, 128, 128, 128, 255, 200, 200, 200, 255, 255, 255, 255, 128,
      ]);
    const brighter = fixture();
    adjustPixels(brighter, 150, 100);
    expect([...brighter]).toEqual([
      0, 0, 0, 255, 192, 192, 192, 255, 255, 255, 255, 255, 255, 255, 255, 128,
    ]);
    const contrasted = fixture();
    adjustPixels(contrasted, 100, 200);
    expect([...contrasted]).toEqual([
      0, 0, 0, 255, 129, 129, 129, 255, 255, 255, 255, 255, 255, 255, 255, 128,
    ]);
    const darkFlat = fixture();
    adjustPixels(darkFlat, 50, 50);
    expect([...darkFlat.filter((_v, i) => i % 4 === 0)]).toEqual([64, 96, 114, 128]);
    const same = fixture();
    adjustPixels(same, 100, 100);
    expect(same).toEqual(fixture());
  });
});

describe('the audio player and the PDF viewer', () => {
  test('the slider follows position ÷ duration × 100', () => {
    expect([
      sliderValue(5, 20),
      sliderValue(3, 0),
      sliderValue(3, Infinity),
      sliderValue(30, 20),
    ]).toEqual([25, 0, 0, 100]);
  });

  test.each([
    ['2', 3, 2],
    [' 3 ', 3, 3],
    ['5', 3, null],
    ['0', 3, null],
    ['1.5', 3, null],
    ['', 3, null],
  ])('page %j of %i: %j', (value, count, page) => expect(pageFromInput(value, count)).toBe(page));

  test('a tall narrow window fits the page to the width, never below one half', () => {
    expect(fitScale(300, 2000, 600, 800)).toBe(0.5);
    expect(fitScale(900, 2000, 600, 800)).toBe(1.5);
    expect(fitScale(2000, 400, 600, 800)).toBe(0.5);
    expect(fitScale(2000, 1200, 600, 800)).toBe(1.5);
  });
});
