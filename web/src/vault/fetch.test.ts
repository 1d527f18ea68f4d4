import 'fake-indexeddb/auto';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { fetchAndDecryptFile } from './fetch';
import { json } from '../ui/service-stub.test-support';
import { fakeFetch, sealedDownload } from './fetch.test-support';
import { mimeForFileName } from './mime';
import { combineSignals } from './put-object';

const FILE_ID = '9f0c5a8e-1b2d-4c3e-8f4a-5b6c7d8e9f00';
const plain = new TextEncoder().encode('quarterly figures, sealed and opened');
let downloadBody: Record<string, string>;

beforeAll(async () => {
  ({ downloadBody, stored: storedBytes } = await sealedDownload(
    'tester@example.test',
    'http://bucket.test/vault/object',
    'figures.txt',
    plain,
  ));
});
let storedBytes: ArrayBuffer;

describe('fetchAndDecryptFile', () => {
  afterEach(() => vi.restoreAllMocks());

  it('fetches, unwraps the item key and opens the file and its name', async () => {
    const result = await fetchAndDecryptFile(
      { FileId: FILE_ID, Filename: 'listed.txt' },
      null,
      undefined,
      fakeFetch(
        () => new Response(storedBytes),
        () => downloadBody,
      ),
    );
    expect(result.decryptedFilename).toBe('figures.txt');
    expect(new Uint8Array(await result.decryptedBlob.arrayBuffer())).toEqual(plain);
    expect(result.fileKey).not.toBeNull();
  });

  it.each([
    [403, 'an expired URL'],
    [404, 'a missing object'],
    [500, 'a failing storage'],
  ])(
    'a storage answer %i (%s) fails with the storage status, not a decryption error',
    async (status) => {
      const errorPage = () =>
        new Response(
          '<Error><Code>AccessDenied</Code><Message>Request has expired</Message></Error>',
          { status },
        );
      await expect(
        fetchAndDecryptFile(
          { FileId: FILE_ID, Filename: 'x' },
          null,
          undefined,
          fakeFetch(errorPage, () => downloadBody),
        ),
      ).rejects.toThrow(`Failed to download the file from S3: ${status}`);
    },
  );

  it.each([
    [{ error: { message: 'File not found' } }, 'File not found'],
    [{ error: 'Gone elsewhere' }, 'Gone elsewhere'],
    [{}, 'Failed to fetch file (404)'],
  ])('a failing download answer %o throws %s', async (body, text) => {
    const fetchFn = fakeFetch(
      () => new Response(storedBytes),
      () => downloadBody,
      () => json(404, body),
    );
    await expect(
      fetchAndDecryptFile({ FileId: FILE_ID, Filename: 'x' }, null, undefined, fetchFn),
    ).rejects.toThrow(text);
  });
});

describe('mimeForFileName', () => {
  const png = new Blob([
    new Uint8Array([
      0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13, 0x49, 0x48, 0x44, 0x52,
    ]),
  ]);
  const text = new Blob(['just words']);
  it.each([
    ['photo.JPG', text, 'image/jpeg'],
    ['song.opus', text, 'audio/ogg'],
    ['page.shtml', text, 'text/html'],
    ['scan', png, 'image/png'],
    ['scan.unknownext', png, 'image/png'],
    ['notes', text, 'application/octet-stream'],
    ['notes.unknownext', text, 'application/octet-stream'],
  ])('%s is typed %s', async (name, blob, mime) => {
    vi.spyOn(console, 'log').mockImplementation(() => undefined);
    expect(await mimeForFileName(name, blob)).toBe(mime);
  });

  it('loads the content detection only for unknown extensions', async () => {
    const detect = vi.fn(async () => ({ mime: 'image/png' }));
    await mimeForFileName('a.pdf', new Blob(['x']), detect);
    expect(detect).not.toHaveBeenCalled();
    await mimeForFileName('a.bin', new Blob(['x']), detect);
    expect(detect).toHaveBeenCalledTimes(1);
  });
});

describe('combineSignals', () => {
  it('fires with the reason of the first signal that fires, and at once for one already fired', () => {
    const a = new AbortController();
    const b = new AbortController();
    const combined = combineSignals([a.signal, b.signal]);
    b.abort('Download aborted');
    a.abort('later');
    expect(combined.reason).toBe('Download aborted');
    expect(combineSignals([a.signal]).aborted).toBe(true);
  });
});
