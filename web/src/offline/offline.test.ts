// The offline copies' page side against a stand-in of the shell's call layer: the three calls
// over the native store, the item menu's two entries and what their actions tell the user.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeShell, type Handlers } from '../platform/fake-shell.test-support';
import type { FileRecord } from '../crypto/chat-db-types';
import { fetchAndDecryptFile, fetchDecryptedPieces } from '../vault/fetch';
import { offlineEntries } from './menu-entries';
import { offlinePin, offlineRead, offlineUnpin } from './native-store';
import { fileRecord } from '../vault/test-records';
import { englishText } from '../lang/english.test-support';

const toasts: [string, boolean][] = [];
vi.mock('../ui/toast', () => ({
  displayMessage: (text: string, success = false) => toasts.push([text, success]),
}));
vi.mock('../vault/fetch', () => ({
  fetchAndDecryptFile: vi.fn(),
  fetchDecryptedPieces: vi.fn(),
}));

const FILE_ID = '9f0c5a8e-1b2d-4c3e-8f4a-5b6c7d8e9f00';
const plain = new TextEncoder().encode('quarterly figures');
const tr = englishText;
const record = (extra: Partial<FileRecord> = {}): FileRecord =>
  fileRecord({ FileId: FILE_ID, Filename: 'figures.txt', ...extra });

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  toasts.length = 0;
});

describe('the calls over the native store', () => {
  it('outside the shell answer at once without calling anything', async () => {
    expect(await offlinePin(FILE_ID, plain)).toBe(false);
    expect(await offlineRead(FILE_ID)).toBeNull();
    expect(await offlineUnpin(FILE_ID)).toBe(false);
  });

  it('answer false or null on a failed native call, and never throw', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const shell = installFakeShell({});
    expect(await offlinePin(FILE_ID, new Blob([plain]))).toBe(false);
    expect(await offlineRead(FILE_ID)).toBeNull();
    expect(await offlineUnpin(FILE_ID)).toBe(false);
    expect(shell.commands()).toEqual(['offline_pin', 'offline_read', 'offline_unpin']);
  });

  it('pin the bytes of a Blob as the byte member of the command, by the byte channel', async () => {
    const shell = installFakeShell({ offline_pin: () => null });
    expect(await offlinePin(FILE_ID, new Blob([new Uint8Array([0, 255, 7])]))).toBe(true);
    expect(shell.calls[0]!.args).toEqual({ fileId: FILE_ID, bytes: new Uint8Array([0, 255, 7]) });
    expect(shell.calls[0]!.options).toEqual({ byteChannel: true });
  });
});

describe('reading a copy', () => {
  it.each([
    ['no copy', null, null],
    ['an empty copy', new Uint8Array(), new Uint8Array()],
    ['a copy', plain, plain],
  ])('%s comes back raw by the byte channel', async (_what, stored, read) => {
    const shell = installFakeShell({ offline_read: () => stored });
    expect(await offlineRead(FILE_ID)).toEqual(read);
    expect(shell.calls).toEqual([
      { command: 'offline_read', args: { fileId: FILE_ID }, options: { byteChannel: true } },
    ]);
  });
});

describe('the item menu entries', () => {
  it.each([
    ['a file', record(), ['Keep offline', 'Remove offline copy']],
    ['a folder', record({ IsFolder: true }), []],
    ['a file in the bin', record({ FileLocation: 'trash' }), []],
    ['a trashed file', record({ deletionStatus: 'trashed' }), []],
  ])('inside the shell, %s gets %j', (_what, item, labels) => {
    installFakeShell({});
    expect(offlineEntries(item, tr).map((e) => e.label)).toEqual(labels);
  });

  it('outside the shell no file gets them', () => {
    expect(offlineEntries(record(), tr)).toEqual([]);
  });

  const pinAnswered: Handlers = { offline_pin: () => null };
  type Write = (bytes: Uint8Array<ArrayBuffer>, last: boolean) => Promise<void>;
  /** A download handing over the plain file in these pieces. */
  const pieces =
    (...parts: Uint8Array<ArrayBuffer>[]) =>
    async (_record: unknown, write: Write) => {
      for (const [i, part] of parts.entries()) await write(part, i === parts.length - 1);
      return { decryptedFilename: 'figures.txt', fileKey: null };
    };
  const failedDownload = async () => {
    throw new Error('Failed to download the file from S3: 403');
  };
  const first = plain.slice(0, 7);
  const rest = plain.slice(7);
  it.each([
    [
      'the pin succeeds',
      pieces(plain),
      pinAnswered,
      ['File kept offline.', true],
      [{ fileId: FILE_ID, bytes: plain }],
    ],
    [
      'a file of several chunks is pinned in pieces',
      pieces(first, rest),
      pinAnswered,
      ['File kept offline.', true],
      [
        { fileId: FILE_ID, bytes: first, offset: 0, last: false },
        { fileId: FILE_ID, bytes: rest, offset: 7, last: true },
      ],
    ],
    [
      'the native pin fails',
      pieces(first, rest),
      {},
      ['Could not pin file for offline use.', false],
      [{ fileId: FILE_ID, bytes: first, offset: 0, last: false }],
    ],
    [
      'the download fails',
      failedDownload,
      pinAnswered,
      ['Offline pin failed: Failed to download the file from S3: 403', false],
      [],
    ],
  ] as const)(
    '"Keep offline" when %s says so',
    async (_case, download, handlers, toast, pinned) => {
      vi.spyOn(console, 'warn').mockImplementation(() => undefined);
      vi.spyOn(console, 'error').mockImplementation(() => undefined);
      vi.mocked(fetchDecryptedPieces).mockImplementation(download as never);
      const shell = installFakeShell(handlers);
      offlineEntries(record(), tr)[0]!.run();
      await vi.waitFor(() => expect(toasts).toEqual([toast]));
      expect(shell.calls.filter((c) => c.command === 'offline_pin').map((c) => c.args)).toEqual(
        pinned,
      );
      expect(fetchAndDecryptFile).not.toHaveBeenCalled();
    },
  );

  const listing =
    (...ids: string[]) =>
    () =>
      ids.map((file_id) => ({ file_id, size: 4 }));
  const unpinned = { offline_unpin: (): null => null };
  it.each([
    [
      'the listing fails and the store answers',
      unpinned,
      ['Offline copy removed.', true],
      ['offline_list', 'offline_unpin'],
    ],
    [
      'the listing and the native call fail',
      {},
      ['No offline copy to remove.', false],
      ['offline_list', 'offline_unpin'],
    ],
    [
      'the listing lacks the file',
      { ...unpinned, offline_list: listing('another-file') },
      ['No offline copy to remove.', false],
      ['offline_list'],
    ],
    [
      'the listing is empty',
      { ...unpinned, offline_list: listing() },
      ['No offline copy to remove.', false],
      ['offline_list'],
    ],
    [
      'the listing holds the file',
      { ...unpinned, offline_list: listing('another-file', FILE_ID) },
      ['Offline copy removed.', true],
      ['offline_list', 'offline_unpin'],
    ],
    [
      'the listing holds the file but the unpin fails',
      { offline_list: listing(FILE_ID) },
      ['No offline copy to remove.', false],
      ['offline_list', 'offline_unpin'],
    ],
  ] as const)('"Remove offline copy" when %s says so', async (_case, handlers, toast, commands) => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const shell = installFakeShell(handlers);
    offlineEntries(record(), tr)[1]!.run();
    await vi.waitFor(() => expect(toasts).toEqual([toast]));
    expect(shell.commands()).toEqual(commands);
    const unpin = shell.calls.find((c) => c.command === 'offline_unpin');
    if (unpin) expect(unpin.args).toEqual({ fileId: FILE_ID });
  });
});
