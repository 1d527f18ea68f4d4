import 'fake-indexeddb/auto';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { openChatDb, getChatDb, type InterruptedUpload } from '../crypto/chat-db';
import { fileCategory } from './categories';
import { commitParts, partSealedSize, planUpload, uploadParts, type PartIo } from './part-plan';
import {
  combineSignals,
  HIDDEN_ETAG_TEXT,
  putPresignedObject,
  putPresignedPart,
} from '../vault/put-object';
import {
  deleteInterruptedUpload,
  fileFingerprint,
  getInterruptedUpload,
  matchesInterruptedUpload,
  persistInterruptedUpload,
  recordCompletedPart,
} from './resume-store';

const MIB = 1048576;

describe('part arithmetic', () => {
  // plain size, sealed size, parts, multipart
  const cases: [string, number, number, number, boolean][] = [
    ['an empty file', 0, 28, 1, false],
    ['one byte', 1, 29, 1, false],
    ['exactly one chunk', 10 * MIB, 10 * MIB + 28, 1, false],
    ['one byte past a chunk', 10 * MIB + 1, 10 * MIB + 1 + 56, 2, false],
    ['one byte below 16 MiB sealed', 16777216 - 57, 16777215, 2, false],
    ['exactly 16 MiB sealed', 16777216 - 56, 16777216, 2, true],
    ['25 MiB', 25 * MIB, 25 * MIB + 84, 3, true],
  ];
  it.each(cases)('%s', (_name, plain, sealed, parts, multipart) => {
    expect(planUpload(plain)).toEqual({ sealedSize: sealed, partCount: parts, multipart });
    const sizes = Array.from({ length: parts }, (_, i) => partSealedSize(i + 1, plain));
    expect(sizes.reduce((a, b) => a + b, 0)).toBe(sealed);
    if (parts > 1) expect(sizes[0]).toBe(10 * MIB + 28);
  });

  it('sends the parts ascending with their ETags out of their quotes', () => {
    expect(
      commitParts([
        { partNumber: 2, etag: '"b"' },
        { partNumber: 1, etag: 'a' },
      ]),
    ).toEqual([
      { part_number: 1, etag: 'a' },
      { part_number: 2, etag: 'b' },
    ]);
  });
});

it.each([
  [{ name: 'notes', type: 'text/plain' }, 'document'],
  [{ name: 'photo.heic', type: 'image/heic' }, 'photo'],
  [{ name: 'README', type: '' }, 'generic'],
  [{ name: 'a.GIF', type: '' }, 'photo'],
])('the kind of %o is %s', (file, kind) => expect(fileCategory(file)).toBe(kind));

// A stand-in XMLHttpRequest: each request waits until the test answers it.
class FakeXhr {
  static last: FakeXhr;
  method = '';
  url = '';
  headers: Record<string, string> = {};
  status = 0;
  responseHeaders: Record<string, string> = {};
  upload: {
    onprogress: ((e: { lengthComputable: boolean; loaded: number; total: number }) => void) | null;
  } = { onprogress: null };
  onload: (() => void) | null = null;
  onerror: (() => void) | null = null;
  onabort: (() => void) | null = null;
  constructor() {
    FakeXhr.last = this;
  }
  open(method: string, url: string) {
    this.method = method;
    this.url = url;
  }
  setRequestHeader(name: string, value: string) {
    this.headers[name] = value;
  }
  send() {}
  abort() {
    this.onabort?.();
  }
  getResponseHeader(name: string) {
    return this.responseHeaders[name] ?? null;
  }
  answer(status: number, headers: Record<string, string> = {}) {
    this.status = status;
    this.responseHeaders = headers;
    this.onload?.();
  }
}

describe('the storage PUTs', () => {
  afterEach(() => vi.unstubAllGlobals());
  const start = <T>(run: () => Promise<T>) => {
    vi.stubGlobal('XMLHttpRequest', FakeXhr);
    const result = run();
    return { xhr: FakeXhr.last, result };
  };

  it.each([
    ['a 403', (x: FakeXhr) => x.answer(403), 'Failed to upload file. Error: 403'],
    ['a network error', (x: FakeXhr) => x.onerror?.(), 'Upload error'],
    ['a fired signal', (x: FakeXhr) => x.abort(), 'Upload aborted'],
  ])('a whole object rejects %s with its text', async (_name, fail, text) => {
    const { xhr, result } = start(() => putPresignedObject('http://bucket/o', new Blob(['x'])));
    expect(xhr.headers['Content-Type']).toBe('application/octet-stream');
    fail(xhr);
    await expect(result).rejects.toBe(text);
  });

  it('reports progress and resolves on 204; a signal fired before never sends', async () => {
    const seen: number[] = [];
    const { xhr, result } = start(() =>
      putPresignedObject('http://bucket/o', new Blob(['x']), {
        onProgress: (v) => seen.push(v),
        contentType: 'text/plain',
      }),
    );
    expect(xhr.headers['Content-Type']).toBe('text/plain');
    xhr.upload.onprogress?.({ lengthComputable: true, loaded: 1, total: 4 });
    xhr.upload.onprogress?.({ lengthComputable: false, loaded: 2, total: 0 });
    xhr.answer(204);
    await expect(result).resolves.toBeUndefined();
    expect(seen).toEqual([0.25]);
    const fired = new AbortController();
    fired.abort();
    await expect(
      putPresignedObject('http://bucket/o', new Blob(['x']), { signal: fired.signal }),
    ).rejects.toBe('Upload aborted');
  });

  it('a part answers its ETag, has no content type, and names a hidden ETag or a failing status', async () => {
    let put = start(() => putPresignedPart('http://bucket/p', new Blob(['x'])));
    expect(put.xhr.headers).toEqual({});
    put.xhr.answer(200, { ETag: '"abc"' });
    await expect(put.result).resolves.toBe('"abc"');
    put = start(() => putPresignedPart('http://bucket/p', new Blob(['x'])));
    put.xhr.answer(200);
    await expect(put.result).rejects.toBe(HIDDEN_ETAG_TEXT);
    expect(HIDDEN_ETAG_TEXT).toBe(
      'Part upload succeeded but ETag header is hidden. Check the bucket CORS ExposeHeaders includes "ETag".',
    );
    put = start(() => putPresignedPart('http://bucket/p', new Blob(['x'])));
    put.xhr.answer(500);
    await expect(put.result).rejects.toBe('Failed to upload part. Error: 500');
  });
});

it('a combined signal fires with the first reason, also at once for one already fired', () => {
  const a = new AbortController();
  const b = new AbortController();
  const combined = combineSignals([a.signal, null, b.signal]);
  b.abort('Upload paused');
  a.abort('Upload stopped');
  expect(combined.reason).toBe('Upload paused');
  expect(combineSignals([a.signal]).reason).toBe('Upload stopped');
});

describe('uploadParts', () => {
  const key = {} as CryptoKey;
  // Only the size is read; the sealing is the test's own.
  const file = { size: 35 * MIB } as Blob;

  function io(put: PartIo['put']): PartIo & { sealed: number[]; recorded: number[] } {
    const sealed: number[] = [];
    const recorded: number[] = [];
    return {
      sealed,
      recorded,
      seal: async (_f, index) => {
        sealed.push(index + 1);
        return new Blob();
      },
      put,
      record: async (_id, n) => void recorded.push(n),
    };
  }

  it('sends only the missing parts, four at a time, with progress weighted by sealed bytes', async () => {
    let moving = 0;
    let most = 0;
    const parts = io(async (url, _body, _signal, onProgress) => {
      moving++;
      most = Math.max(most, moving);
      await new Promise((r) => setTimeout(r, 5));
      onProgress?.(0.5);
      moving--;
      return `"${url}"`;
    });
    const urls = new Map([1, 2, 3, 4].map((n) => [n, `u${n}`]));
    const completed = [{ partNumber: 2, etag: 'e2' }];
    const progress: number[] = [];
    await uploadParts(
      file,
      key,
      4,
      urls,
      completed,
      'id',
      new AbortController().signal,
      (v) => progress.push(v),
      parts,
    );
    expect(parts.sealed.sort()).toEqual([1, 3, 4]);
    expect(most).toBe(3);
    expect(completed.map((p) => p.partNumber).sort()).toEqual([1, 2, 3, 4]);
    expect(progress[0]).toBeCloseTo((10 * MIB + 28) / (35 * MIB + 4 * 28));
    expect(progress.at(-1)).toBe(1);
  });

  it('stops the other workers when one part fails for good, and reports that failure', async () => {
    const aborted: number[] = [];
    const parts = io((url, _body, signal) => {
      const n = Number(url.slice(1));
      if (n === 2) return Promise.reject('Failed to upload part. Error: 500');
      return new Promise((_resolve, reject) =>
        signal?.addEventListener('abort', () => {
          aborted.push(n);
          reject('Upload aborted');
        }),
      );
    });
    const urls = new Map([1, 2, 3, 4, 5, 6, 7, 8, 9].map((n) => [n, `u${n}`]));
    const run = uploadParts(
      { size: 85 * MIB } as Blob,
      key,
      9,
      urls,
      [],
      'id',
      new AbortController().signal,
      () => {},
      parts,
    );
    await expect(run).rejects.toBe('Failed to upload part. Error: 500');
    expect(parts.sealed.sort()).toEqual([1, 2, 3, 4]);
    expect(aborted.sort()).toEqual([1, 3, 4]);
    expect(parts.recorded).toEqual([]);
  });

  it('fails on a part without a URL', async () => {
    const parts = io(async () => '"e"');
    await expect(
      uploadParts(
        file,
        key,
        4,
        new Map([[1, 'u1']]),
        [],
        'id',
        new AbortController().signal,
        () => {},
        parts,
      ),
    ).rejects.toThrow(/^Missing presigned URL for part [2-4]$/);
  });
});

describe('the resume record', () => {
  const record = (id: string): InterruptedUpload => ({
    finalFileId: id,
    uploadId: id,
    temporaryKey: 'tk',
    parentFolderId: '/',
    sourceName: 'big.bin',
    sourceSize: 30 * MIB,
    sourceType: '',
    sourceLastModified: 1,
    sourceFingerprintHex: 'f'.repeat(64),
    totalParts: 12,
    encryptedSize: 30 * MIB + 12 * 28,
    completedParts: [],
    fileKeyRawHex: 'a'.repeat(64),
    commitPayload: {
      temporaryKey: 'tk',
      finalFileId: id,
      uploaderId: null,
      parentFolderId: '/',
      filename: 'x',
      fileSize: 1,
      createdAt: '',
    },
    state: 'interrupted',
    createdAt: 0,
    lastUpdatedAt: 0,
  });

  it('keeps every part of completions that land together, once each, and none for a deleted record', async () => {
    await openChatDb(`resume-${Math.random()}`, crypto.getRandomValues(new Uint8Array(32)));
    await persistInterruptedUpload(record('u1'));
    const numbers = Array.from({ length: 12 }, (_, i) => i + 1);
    await Promise.all([...numbers, 3, 7].map((n) => recordCompletedPart('u1', n, `"e${n}"`)));
    const stored = await getInterruptedUpload('u1');
    expect(stored!.completedParts.map((p) => p.partNumber).sort((a, b) => a - b)).toEqual(numbers);
    expect(stored!.completedParts.find((p) => p.partNumber === 5)!.etag).toBe('"e5"');

    await deleteInterruptedUpload('u1');
    await recordCompletedPart('u1', 1, '"late"');
    expect(await getInterruptedUpload('u1')).toBeUndefined();
    getChatDb()?.close();
  });
});

describe('a re-picked file', () => {
  const bytes = new Uint8Array(70000).map((_, i) => i & 255);
  const picked = (data: Uint8Array<ArrayBuffer>, lastModified = 5) =>
    new File([data], 'big.bin', { lastModified });

  it.each([
    ['the same file', () => picked(bytes), true],
    ['another time', () => picked(bytes, 6), false],
    ['another size', () => picked(bytes.slice(1)), false],
    ['other first bytes', () => picked(bytes.map((b, i) => (i === 100 ? b ^ 1 : b))), false],
    [
      'other bytes past the first 64 KiB',
      () => picked(bytes.map((b, i) => (i === 69000 ? b ^ 1 : b))),
      true,
    ],
  ])('%s matches: %s', async (_name, make, expected) => {
    const fingerprint = await fileFingerprint(picked(bytes));
    expect(fingerprint).toMatch(/^[0-9a-f]{64}$/);
    const record = {
      sourceSize: 70000,
      sourceLastModified: 5,
      sourceFingerprintHex: fingerprint,
    } as InterruptedUpload;
    expect(await matchesInterruptedUpload(make(), record)).toBe(expected);
  });
});
