// The offline copy as what the vault's fetch serves when the service gives no answer at all,
// handed to the vault by the copies' start module.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeShell } from '../platform/fake-shell.test-support';
import { fetchAndDecryptFile } from '../vault/fetch';
import { json } from '../ui/service-stub.test-support';
import { fakeFetch } from '../vault/fetch.test-support';
import './start';

const FILE_ID = '9f0c5a8e-1b2d-4c3e-8f4a-5b6c7d8e9f00';
// The fallback is decided before anything is opened: no sealed file is needed here.
const downloadBody = { url: 'http://bucket.test/vault/object' };

describe('the offline copy as the fallback of fetchAndDecryptFile', () => {
  afterEach(() => {
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
  });
  const unreachable = () =>
    vi.fn(async () => {
      throw new TypeError('Failed to fetch');
    });

  it('outside the shell an unreachable service rethrows the first error without asking for a copy', async () => {
    const refused = new TypeError('Failed to fetch');
    const fetchFn = vi.fn(async () => {
      throw refused;
    });
    await expect(
      fetchAndDecryptFile({ FileId: FILE_ID, Filename: 'x' }, null, undefined, fetchFn),
    ).rejects.toBe(refused);
    expect(fetchFn).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['a copy of zero bytes', [], 0],
    ['a copy with bytes', [1, 2, 3], 3],
  ])(
    'serves %s when the service cannot be reached, under the listed name and without a key',
    async (_name, copy, size) => {
      installFakeShell({ offline_read: () => copy });
      const result = await fetchAndDecryptFile(
        { FileId: FILE_ID, Filename: '' },
        null,
        undefined,
        unreachable(),
      );
      expect(result.decryptedBlob.size).toBe(size);
      expect(result).toMatchObject({ decryptedFilename: 'offline-copy', fileKey: null });
    },
  );

  it('serves the copy when the caller aborts the first request', async () => {
    installFakeShell({ offline_read: () => [7] });
    const controller = new AbortController();
    controller.abort();
    const fetchFn = vi.fn(async (_input: RequestInfo | URL, init?: RequestInit) => {
      init?.signal?.throwIfAborted();
      return json(200, downloadBody);
    });
    const result = await fetchAndDecryptFile(
      { FileId: FILE_ID, Filename: 'kept.txt' },
      null,
      controller.signal,
      fetchFn,
    );
    expect(result.decryptedFilename).toBe('kept.txt');
  });

  it.each([
    ['an answer of the server', () => new Response(''), 500, 'Failed to fetch file (500)'],
    [
      'a failed storage transfer',
      () => new Response('', { status: 403 }),
      200,
      'Failed to download the file from S3: 403',
    ],
  ] as const)('never replaces %s by the copy', async (_case, storage, status, text) => {
    const shell = installFakeShell({ offline_read: () => [7] });
    const api = () => json(status, status === 200 ? downloadBody : {});
    await expect(
      fetchAndDecryptFile(
        { FileId: FILE_ID, Filename: 'x' },
        null,
        undefined,
        fakeFetch(storage, () => downloadBody, api),
      ),
    ).rejects.toThrow(text);
    expect(shell.commands()).toEqual([]);
  });
});
