import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { hexToBuffer } from '../crypto/codecs';
import { decryptFile, decryptItemKey, decryptString } from '../crypto/sealed';
import { installFakeShell, type Handlers } from '../platform/fake-shell.test-support';
import { sealNewItemName } from '../vault/listing';

let fek: CryptoKey | null = null;
vi.mock('../crypto/keys', async (original) => ({
  ...(await original<typeof import('../crypto/keys')>()),
  requireFek: vi.fn(async () => {
    if (!fek) throw new Error('Encryption key not found — please sign in again.');
    return fek;
  }),
}));
vi.mock('../ui/toast', () => ({ displayMessage: () => {} }));

// The service, as the loop's API calls see it: folders by parent, uploads, and switches that
// make one step answer with a status.
interface Row {
  pk: string;
  file_type: string;
  file_name: string;
  encrypted_file_key: string;
  encrypted_file_key_salt: string;
  parent: string;
}
let rows: Row[] = [];
let failing: Record<string, number> = {};
let stored = new Map<string, Blob>();
const completes: Record<string, unknown>[] = [];
let nextId = 1;

const answer = (status: number, body: unknown = {}) =>
  new Response(JSON.stringify(body), { status });

vi.mock('../platform/client', async (original) => ({
  ...(await original<typeof import('../platform/client')>()),
  apiFetch: vi.fn(
    async (url: string, options: { method?: string; json?: Record<string, unknown> }) => {
      const path = new URL(url).pathname.replace(/^\/apiv2\//, '');
      if (options.method === 'GET' && path.startsWith('vault/folders/')) {
        if (failing.list) return answer(failing.list);
        const parent = decodeURIComponent(path.slice('vault/folders/'.length));
        return answer(200, {
          files: rows.filter((r) => r.parent === (parent === '/' ? '' : parent)),
          next_cursor: null,
        });
      }
      if (path === 'vault/folders') {
        if (failing.create) return answer(failing.create);
        const pk = `folder-${nextId++}`;
        const json = options.json as Record<string, string>;
        rows.push({
          pk,
          file_type: 'folder',
          file_name: json.file_name_ciphertext!,
          encrypted_file_key: json.encrypted_file_key!,
          encrypted_file_key_salt: json.encrypted_file_key_salt!,
          parent: json.parent_folder_id!,
        });
        return answer(201, { file_id: pk });
      }
      if (path === 'vault/uploads') {
        if (failing.init) return answer(failing.init);
        return answer(200, {
          upload_id: 'u1',
          temp_key: 't1',
          presigned_url: 'https://bucket.example/put/u1',
        });
      }
      if (path.endsWith('/complete')) {
        if (failing.complete) return answer(failing.complete);
        completes.push(options.json!);
        return answer(200, { file_id: `file-${nextId++}` });
      }
      return answer(404);
    },
  ),
}));

class FakeXhr {
  status = 0;
  onload: (() => void) | null = null;
  onerror: (() => void) | null = null;
  #url = '';
  open(_method: string, url: string) {
    this.#url = url;
  }
  setRequestHeader() {}
  send(body: Blob) {
    setTimeout(() => {
      if (failing.put === -1) return this.onerror?.();
      this.status = failing.put ?? 200;
      if (this.status === 200) stored.set(this.#url, body);
      this.onload?.();
    });
  }
}

const loop = await import('./backup-loop');

const item = (id: number, relative_path: string) => ({
  id,
  watched_id: 1,
  local_path: `/home/u/Pictures/${relative_path}`,
  relative_path,
  file_size: 3,
  vault_folder_id: 'device-folder',
});

// The native side: a queue handed out by backup_take_pending and every report back.
function nativeSide(queue: ReturnType<typeof item>[], overrides: Handlers = {}) {
  const reports: unknown[][] = [];
  const shell = installFakeShell({
    backup_status: () => ({ pending: queue.length, in_flight: 0, done: 0, error: 0 }),
    backup_device_info: () => ({ device_id: 'd-1', device_name: 'Desk', paused: false }),
    backup_list_watched: () => [],
    backup_take_pending: ({ limit }: { limit: number }) => queue.splice(0, limit),
    backup_read_file_bytes: () => Uint8Array.from([104, 105, 33]),
    backup_mark_done: (args: { id: number; remoteFileId: string }) =>
      reports.push(['done', args.id, args.remoteFileId]),
    backup_mark_error: (args: { id: number; error: string }) =>
      reports.push(['error', args.id, args.error]),
    ...overrides,
  });
  return { reports, shell };
}

const makeFek = (usages: KeyUsage[] = ['encrypt', 'decrypt']) =>
  crypto.subtle.generateKey({ name: 'AES-GCM', length: 256 }, true, usages);

beforeEach(async () => {
  fek = await makeFek();
  rows = [];
  failing = {};
  stored = new Map();
  completes.length = 0;
  loop.backupFolderCache.clear();
  vi.stubGlobal('XMLHttpRequest', FakeXhr);
  vi.stubGlobal(
    'fetch',
    vi.fn(async () => new Response('{}', { status: 200 })),
  );
});
afterEach(() => vi.unstubAllGlobals());

describe('the backup loop', () => {
  test('the folder cache key is the parent, U+0000 and the name', async () => {
    expect(loop.folderCacheKey('', 'Automatic uploads')).toBe('\u0000Automatic uploads');
    nativeSide([]);
    const id = await loop.ensureFolder('photos', 'p1');
    expect([...loop.backupFolderCache]).toEqual([['p1\u0000photos', id]]);
  });

  test.each([
    ['a.JPG', 'photo'],
    ['clip.mkv', 'video'],
    ['song.flac', 'audio'],
    ['report.pdf', 'document'],
    ['a/b/c.txt', 'document'],
    ['backup.tar.gz', 'archive'],
    ['Makefile', 'generic'],
    ['pdf', 'document'],
    ['x.exe', 'generic'],
    ['trailing.', 'generic'],
  ])('%s is a %s', (name, kind) => expect(loop.backupFileType(name)).toBe(kind));

  test("the heartbeat's members come in their order", async () => {
    nativeSide([], {
      backup_device_info: () => ({ device_id: 'd-1', device_name: 'Desk', paused: false }),
      backup_status: () => ({ pending: 3, in_flight: 2, done: 9, error: 1 }),
      backup_list_watched: () => [{ id: 1 }, { id: 2 }],
    });
    await loop.sendBackupHeartbeat();
    const [url, init] = vi.mocked(fetch).mock.calls[0]!;
    expect(String(url)).toMatch(/\/apiv2\/account\/backup-heartbeat$/);
    expect(init).toMatchObject({
      method: 'POST',
      credentials: 'include',
      headers: { 'Content-Type': 'application/json' },
    });
    expect(Object.entries(JSON.parse(String(init!.body)))).toEqual([
      ['device_id', 'd-1'],
      ['device_name', 'Desk'],
      ['platform', loop.platformTag()],
      ['app_version', '0.17.0'],
      ['watched_count', 2],
      ['queued_count', 5],
      ['folder_id_in_vault', ''],
    ]);
  });

  test('a tick seals the file and its name, and places it under sealed sub-folders', async () => {
    const { reports } = nativeSide([item(7, 'trips/2024/beach.jpg')]);
    // A plain-named folder of an earlier version is found and used, not made again.
    rows.push({
      pk: 'old-trips',
      file_type: 'folder',
      file_name: 'trips',
      encrypted_file_key: '',
      encrypted_file_key_salt: '',
      parent: 'device-folder',
    });
    await loop.runBackupTick();
    expect(reports).toEqual([['done', 7, expect.stringMatching(/^file-/)]]);

    const made = rows.filter((r) => r.pk !== 'old-trips');
    expect(made.map((r) => r.parent)).toEqual(['old-trips']);
    const folderKey = await decryptItemKey(
      fek!,
      hexToBuffer(made[0]!.encrypted_file_key),
      hexToBuffer(made[0]!.encrypted_file_key_salt),
    );
    expect(await decryptString(made[0]!.file_name, folderKey)).toBe('2024');

    const complete = completes[0]!;
    expect(complete).toMatchObject({
      file_type: 'photo',
      parent_folder_id: made[0]!.pk,
      upload_id: 'u1',
      temp_key: 't1',
    });
    const key = await decryptItemKey(
      fek!,
      hexToBuffer(String(complete.encrypted_file_key)),
      hexToBuffer(String(complete.encrypted_file_key_salt)),
    );
    expect(await decryptString(String(complete.file_name_ciphertext), key)).toBe('beach.jpg');
    const plain = await decryptFile(stored.get('https://bucket.example/put/u1')!, key);
    expect(new TextDecoder().decode(await plain.arrayBuffer())).toBe('hi!');
  });

  test('a sealed folder made earlier is found by its opened name', async () => {
    nativeSide([]);
    const sealed = await sealNewItemName('Automatic uploads', fek!);
    rows.push({
      pk: 'sealed-top',
      file_type: 'folder',
      file_name: sealed.file_name_ciphertext,
      encrypted_file_key: sealed.encrypted_file_key,
      encrypted_file_key_salt: sealed.encrypted_file_key_salt,
      parent: '',
    });
    expect(await loop.ensureFolder('Automatic uploads', '')).toBe('sealed-top');
    expect(rows).toHaveLength(1);
  });

  test.each([
    [
      'reading the bytes',
      {
        backup_read_file_bytes: () =>
          Promise.reject('read /home/u/Pictures/a.jpg: Permission denied'),
      },
      {},
      'read /home/u/Pictures/a.jpg: Permission denied',
    ],
    ['a folder listing', {}, { list: 500 }, 'list_folder 500'],
    ['a folder creation', {}, { create: 503 }, 'create_folder 503'],
    ['upload init', {}, { init: 413 }, 'upload_init 413'],
    ['storage put', {}, { put: 403 }, 'S3 403'],
    ['storage put without an answer', {}, { put: -1 }, 'S3 network error'],
    ['upload complete', {}, { complete: 500 }, 'upload_complete 500'],
    [
      'backup_mark_done',
      { backup_mark_done: () => Promise.reject('sqlite: database is locked') },
      {},
      'sqlite: database is locked',
    ],
  ] as [string, Handlers, Record<string, number>, string][])(
    'a failure of %s is reported and the next item goes on',
    async (_step, handlers, service, text) => {
      const { reports } = nativeSide([item(1, 'sub/a.jpg'), item(2, 'sub/b.jpg')], handlers);
      failing = service;
      await loop.runBackupTick();
      expect(reports[0]).toEqual(['error', 1, text]);
      expect(reports[1]![1]).toBe(2);
      expect(reports).toHaveLength(2);
    },
  );

  test('a failure while sealing is reported with its message', async () => {
    fek = await makeFek(['decrypt']);
    const { reports } = nativeSide([item(1, 'a.jpg')]);
    loop.backupFolderCache.set('device-folder\u0000x', 'unused');
    await loop.runBackupTick();
    expect(reports).toEqual([['error', 1, expect.any(String)]]);
    expect(String(reports[0]![2])).not.toBe('');
  });

  test('the reported text is cut to 300 code units', async () => {
    const long = 'é'.repeat(400);
    const { reports } = nativeSide([item(1, 'a.jpg')], {
      backup_read_file_bytes: () => Promise.reject(new Error(long)),
    });
    await loop.runBackupTick();
    expect(reports).toEqual([['error', 1, long.slice(0, 300)]]);
  });

  test('a failing take or mark-error ends the tick, leaving the rest claimed', async () => {
    nativeSide([item(1, 'a.jpg')], {
      backup_take_pending: () => Promise.reject('sqlite: disk I/O error'),
    });
    await expect(loop.runBackupTick()).rejects.toBe('sqlite: disk I/O error');

    const queue = [item(1, 'a.jpg'), item(2, 'b.jpg')];
    const { shell } = nativeSide(queue, {
      backup_read_file_bytes: () => Promise.reject('read failed'),
      backup_mark_error: () => Promise.reject('sqlite: disk full'),
    });
    await expect(loop.runBackupTick()).rejects.toBe('sqlite: disk full');
    expect(shell.commands().filter((c) => c === 'backup_read_file_bytes')).toHaveLength(1);
  });

  test('signed out, a tick claims nothing and says why', async () => {
    fek = null;
    const { shell } = nativeSide([item(1, 'a.jpg')]);
    await loop.runBackupTick();
    expect(shell.commands()).not.toContain('backup_take_pending');
    expect(loop.backupWaitingReason()).toBe(loop.WAITING_FOR_KEY);

    fek = await makeFek();
    vi.stubGlobal(
      'fetch',
      vi.fn(async () => new Response('{"error":"Unauthorized"}', { status: 401 })),
    );
    const second = nativeSide([item(1, 'a.jpg')]);
    await loop.runBackupTick();
    expect(second.shell.commands()).not.toContain('backup_take_pending');
    expect(loop.backupWaitingReason()).toBe(loop.WAITING_FOR_SESSION);

    vi.stubGlobal(
      'fetch',
      vi.fn(async () => new Response('{}', { status: 200 })),
    );
    const third = nativeSide([item(1, 'a.jpg')]);
    await loop.runBackupTick();
    expect(third.reports).toEqual([['done', 1, expect.any(String)]]);
    expect(loop.backupWaitingReason()).toBeNull();
  });

  test('a tick over an empty queue makes one native call and nothing else, signed in or not', async () => {
    const { requireFek } = await import('../crypto/keys');
    for (const signedIn of [true, false]) {
      fek = signedIn ? await makeFek() : null;
      vi.mocked(requireFek).mockClear();
      vi.mocked(fetch).mockClear();
      const { apiFetch } = await import('../platform/client');
      vi.mocked(apiFetch).mockClear();
      const { shell } = nativeSide([]);
      await loop.runBackupTick();
      expect(shell.commands()).toEqual(['backup_status']);
      expect(requireFek).not.toHaveBeenCalled();
      expect(fetch).not.toHaveBeenCalled();
      expect(apiFetch).not.toHaveBeenCalled();
      expect(loop.backupWaitingReason()).toBeNull();
    }
  });

  test('an upload whose complete answer has no file id is done with the empty text', async () => {
    const { apiFetch } = await import('../platform/client');
    const real = vi.mocked(apiFetch).getMockImplementation()!;
    vi.mocked(apiFetch).mockImplementation(async (url, options) =>
      url.endsWith('/complete') ? new Response('not json', { status: 200 }) : real(url, options),
    );
    const { reports } = nativeSide([item(1, 'a.jpg')]);
    await loop.runBackupTick();
    vi.mocked(apiFetch).mockImplementation(real);
    expect(reports).toEqual([['done', 1, '']]);
  });

  test('outside the shell nothing starts and there is no device folder', async () => {
    vi.stubGlobal('window', {});
    expect(await loop.deviceBackupFolder()).toBeNull();
    const before = loop.TEST_backupTickCount();
    vi.useFakeTimers();
    loop.startBackupLoop()();
    await vi.advanceTimersByTimeAsync(20_000);
    vi.useRealTimers();
    expect(fetch).not.toHaveBeenCalled();
    expect(loop.TEST_backupTickCount()).toBe(before);
  });

  test('one chain per page: a second start starts nothing; ticks follow 7000 ms after each other', async () => {
    nativeSide([]);
    const ticks = (() => {
      const before = loop.TEST_backupTickCount();
      return () => loop.TEST_backupTickCount() - before;
    })();
    vi.useFakeTimers();
    const stop = loop.startBackupLoop();
    loop.startBackupLoop()();
    await vi.advanceTimersByTimeAsync(6999);
    expect(ticks()).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(ticks()).toBe(1);
    await vi.advanceTimersByTimeAsync(7000 * 3);
    expect(ticks()).toBe(4);
    expect(
      vi.mocked(fetch).mock.calls.filter(([url]) => String(url).endsWith('backup-heartbeat')),
    ).toHaveLength(1);
    stop();
    await vi.advanceTimersByTimeAsync(7000 * 3);
    vi.useRealTimers();
    // The timer already set fires once more; nothing after it.
    expect(ticks()).toBe(5);
  });
});
