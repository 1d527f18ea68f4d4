import { createRoot } from 'solid-js';
import { describe, expect, it, vi } from 'vitest';
import type { FolderCacheEntry } from '../crypto/chat-db-types';
import { createFileManager, type FileManagerDeps } from './file-manager';
import { createSearch } from './filter-search';
import {
  FolderNotFoundError,
  mapListEntry,
  type FileRecord,
  type FolderPage,
} from '../vault/records';
import {
  chooseSortKey,
  dateRangeFor,
  filterLocalFiles,
  matchScore,
  PREF_KEYS,
  searchQueryFor,
  sortFiles,
  type ViewPrefs,
} from './search';
import { getUniqueName } from '../vault/unique-name';
import { VIEW_PREFERENCE_KEYS } from '../platform/session';
import { throttle } from '../ui/throttle';
import { fileRecord } from '../vault/test-records';
import { englishText } from '../lang/english.test-support';

const record = (id: string, name: string, extra: Partial<FileRecord> = {}): FileRecord =>
  fileRecord({
    FileId: id,
    Filename: name,
    FileSize: 100,
    UploadTimestamp: '2026-01-01T00:00:00.000Z',
    ...extra,
  });

const page = (records: FileRecord[], next: string | null = null): FolderPage => ({
  decryptedFiles: records,
  folderEncryptedFileKey: null,
  folderEncryptedFileKeySalt: null,
  decryptedFolderName: '',
  nextCursor: next,
});

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

function harness(overrides: Partial<FileManagerDeps> = {}) {
  const cache = new Map<string, FolderCacheEntry>();
  const deps: FileManagerDeps = {
    getFileList: vi.fn(async () => page([])),
    readCache: async (id) => cache.get(id),
    putCache: async (entry) => void cache.set(entry.folderId, entry),
    mergeCache: async () => {},
    allCached: async () => [...cache.values()].flatMap((e) => e.files),
    locationSearch: () => '',
    pushFolder: vi.fn(),
    closeAllDialogs: () => {},
    translate: englishText,
    ...overrides,
  };
  const manager = createRoot(() => createFileManager(deps));
  manager.setDbReady(true);
  return { manager, cache, deps };
}

describe('listing rows', () => {
  it.each([
    [
      { pk: 'a', file_type: 'folder', deleted: false, folder_id: '/' },
      { IsFolder: true, deletionStatus: 'active' },
    ],
    [
      { pk: 'b', file_type: 'photo', deleted: false, folder_id: 'trash' },
      { IsFolder: false, deletionStatus: 'trashed' },
    ],
    [
      { pk: 'c', file_type: 'photo', deleted: 1, folder_id: 'x' },
      { deletionStatus: 'trashed', FileLocation: 'x' },
    ],
    [
      { pk: 'd', encrypted_file_key: '', encrypted_file_key_salt: '', file_name: 'Plain' },
      { encryptedFileKey: null, encryptedFileKeySalt: null, Filename: 'Plain' },
    ],
    [
      { pk: 'e', original_folder_id: 'f1', file_size: 28 },
      { originalFolderId: 'f1', FileSize: 28 },
    ],
  ])('%o maps to %o', (row, expected) => {
    expect(mapListEntry(row)).toMatchObject(expected);
  });
});

describe('listing state', () => {
  it('drops a listing answer that arrives after a newer listing started', async () => {
    const slow = deferred<FolderPage>();
    const fast = deferred<FolderPage>();
    const getFileList = vi.fn((id: string) => (id === 'A' ? slow.promise : fast.promise));
    const { manager, cache } = harness({ getFileList });
    const a = manager.fetchUserFileList({
      ...manager.currentDirectory(),
      FolderId: 'A',
      FolderName: 'A',
    });
    const b = manager.fetchUserFileList({
      ...manager.currentDirectory(),
      FolderId: 'B',
      FolderName: 'B',
    });
    fast.resolve(page([record('b1', 'in B')]));
    await b;
    slow.resolve(page([record('a1', 'in A')]));
    await a;
    expect(manager.currentDirectory().FolderId).toBe('B');
    expect(manager.files().map((r) => r.Filename)).toEqual(['in B']);
    expect(cache.has('A')).toBe(false);
    expect(manager.isLoading()).toBe(false);
  });

  it('drops a further page that belongs to a folder no longer open', async () => {
    const next = deferred<FolderPage>();
    const getFileList = vi.fn(async (id: string, cursor: string | null) => {
      if (id === 'A' && cursor === null) return page([record('a1', 'a1')], 'c2');
      if (id === 'A') return next.promise;
      return page([record('b1', 'b1')]);
    });
    const { manager } = harness({ getFileList });
    await manager.fetchUserFileList({
      ...manager.currentDirectory(),
      FolderId: 'A',
      FolderName: 'A',
    });
    const more = manager.loadNextPage();
    await manager.fetchUserFileList({
      ...manager.currentDirectory(),
      FolderId: 'B',
      FolderName: 'B',
    });
    next.resolve(page([record('a2', 'a2')]));
    await more;
    expect(manager.files().map((r) => r.FileId)).toEqual(['b1']);
  });

  it('shows the cached page at once, then the server page replaces it and the cache', async () => {
    const server = deferred<FolderPage>();
    const { manager, cache } = harness({ getFileList: () => server.promise });
    cache.set('F', {
      folderId: 'F',
      files: [record('old', 'old'), record('p2', 'p2')],
      nextCursor: 'c',
      timestamp: 1,
    });
    const done = manager.fetchUserFileList({
      ...manager.currentDirectory(),
      FolderId: 'F',
      FolderName: 'F',
    });
    await vi.waitFor(() => expect(manager.files().map((r) => r.FileId)).toEqual(['old', 'p2']));
    expect(manager.isLoading()).toBe(false);
    server.resolve(page([record('new', 'new')]));
    await done;
    expect(manager.files().map((r) => r.FileId)).toEqual(['new']);
    expect(cache.get('F')!.files.map((r) => r.FileId)).toEqual(['new']);
  });

  it('keeps the cached page and shows no error when the server fails', async () => {
    const { manager, cache } = harness({
      getFileList: async () => Promise.reject(new Error('Failed to fetch user file list: 500')),
    });
    cache.set('F', { folderId: 'F', files: [record('x', 'x')], nextCursor: null, timestamp: 1 });
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await manager.fetchUserFileList({
      ...manager.currentDirectory(),
      FolderId: 'F',
      FolderName: 'F',
    });
    expect(manager.files().map((r) => r.FileId)).toEqual(['x']);
    expect(manager.loadError()).toBeNull();
    await manager.fetchUserFileList({
      ...manager.currentDirectory(),
      FolderId: 'G',
      FolderName: 'G',
    });
    expect(manager.loadError()).toMatch(/500/);
  });

  it('shows the folder bar with a cached page of the root, also when the server then fails', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const { manager, cache } = harness({
      getFileList: async () => Promise.reject(new Error('Failed to fetch user file list: 502')),
    });
    cache.set('/', {
      folderId: '/',
      files: [record('c', 'cached')],
      nextCursor: null,
      timestamp: 1,
    });
    await manager.fetchUserFileList();
    expect(manager.files().map((r) => r.Filename)).toEqual(['cached']);
    expect(manager.showFolderBar()).toBe(true);
  });

  it('lists the root instead of a folder that no longer exists', async () => {
    const getFileList = vi.fn(async (id: string) => {
      if (id !== '/') throw new FolderNotFoundError();
      return page([record('r', 'r')]);
    });
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const { manager } = harness({ getFileList });
    await manager.fetchUserFileList({
      ...manager.currentDirectory(),
      FolderId: 'gone',
      FolderName: 'gone',
    });
    await vi.waitFor(() => expect(manager.currentDirectory().FolderName).toBe('Quorvane'));
    expect(manager.files().map((r) => r.FileId)).toEqual(['r']);
    expect(manager.loadError()).toBeNull();
  });

  it.each([
    ['', '/', 'Quorvane'],
    ['?folder_id=trash', '/', 'Loading...'],
    ['?folder_id=0f8fad5b-d9cb-469f-a165-70867728950e', '/', 'Loading...'],
    [
      '?folder_id=1F8FAD5B-D9CB-469F-A165-70867728950E',
      '1F8FAD5B-D9CB-469F-A165-70867728950E',
      'Cached',
    ],
  ])('folder_id %s gives %s named %s', async (query, id, name) => {
    const { manager, cache } = harness({ locationSearch: () => query });
    cache.set('/', {
      folderId: '/',
      files: [record('1F8FAD5B-D9CB-469F-A165-70867728950E', 'Cached', { IsFolder: true })],
      nextCursor: null,
      timestamp: 1,
    });
    expect(await manager.folderFromUrl()).toMatchObject({ FolderId: id, FolderName: name });
  });
});

describe('what only this device knows of a record', () => {
  it('keeps the times and the preview of an uploaded file when a listing brings it again', async () => {
    const uploaded = record('up', 'photo.jpg', {
      UploadTimestamp: '2026-03-01T09:59:58.000Z',
      LastModified: '2026-03-01T10:00:03.000Z',
      Metadata: '{"preview":"data:image/jpeg;base64,AAAA"}',
      FileLocation: 'A',
    });
    // The service's row of the same file: its own creation time, no modified time, no preview.
    const listed = record('up', 'photo.jpg', {
      UploadTimestamp: '2026-03-01T10:00:02.000Z',
      FileLocation: 'B',
    });
    const getFileList = vi.fn(async (id: string) => page(id === 'B' ? [listed] : []));
    const { manager } = harness({ getFileList });
    const folder = (id: string) => ({
      ...manager.currentDirectory(),
      FolderId: id,
      FolderName: id,
    });
    await manager.fetchUserFileList(folder('A'));
    // The upload engine puts its record in front of the folder's lists.
    manager.setFiles((list) => [uploaded, ...list]);
    manager.setFullFileList((list) => [uploaded, ...list]);
    // Moved to B: A is listed again without it, then B is opened.
    await manager.fetchUserFileList(folder('A'), true);
    await manager.fetchUserFileList(folder('B'), true);
    expect(manager.files()).toEqual([
      {
        ...listed,
        UploadTimestamp: uploaded.UploadTimestamp,
        LastModified: uploaded.LastModified,
        Metadata: uploaded.Metadata,
      },
    ]);
  });

  it('leaves a listed record as the service sends it when nothing else is known of it', async () => {
    const listed = record('x', 'x.txt');
    const { manager } = harness({ getFileList: vi.fn(async () => page([listed])) });
    await manager.fetchUserFileList(undefined, true);
    expect(manager.files()).toEqual([listed]);
  });
});

describe('lists shown beside the folder', () => {
  it('drop deleted records and take renamed ones, and get them back when the change fails', async () => {
    const a = record('a', 'report.txt');
    const b = record('b', 'report-old.txt');
    const { manager } = harness({ getFileList: vi.fn(async () => page([a, b])) });
    await manager.fetchUserFileList();
    const search = createRoot(() =>
      createSearch({
        allCached: async () => [a, b],
        searchByFilters: async () => [],
        currentFolderId: () => '/',
        fullFileList: manager.fullFileList,
        clearSelection: () => {},
      }),
    );
    manager.addMirror(search.mirror);
    await search.setSearchText('report');
    const shown = () => search.results().map((r) => r.Filename);
    expect(shown()).toEqual(['report.txt', 'report-old.txt']);
    manager.replaceRecord({ ...a, Filename: 'report-final.txt' });
    expect(shown()).toEqual(['report-final.txt', 'report-old.txt']);
    const kept = manager.removeRecords(['b']);
    expect(shown()).toEqual(['report-final.txt']);
    manager.putBack(kept);
    expect(shown()).toEqual(['report-final.txt', 'report-old.txt']);
  });
});

describe('name search', () => {
  it.each([
    ['abc', 'xabc.txt', 99],
    ['abc', 'a-b-c.txt', 46],
    ['abc', `${'z'.repeat(100)}abc`, 0],
    ['report ', 'report.pdf', 0],
    ['rep', 'REPORT.pdf', 100],
  ])('matchScore(%s, %s) = %i', (text, name, score) => {
    expect(matchScore(text, name)).toBe(score);
  });

  it('ranks xabc.txt ahead of a-b-c.txt, and finds nothing past position 100', () => {
    const cached = [
      record('1', 'a-b-c.txt'),
      record('2', 'xabc.txt'),
      record('3', `${'q'.repeat(100)}abc.txt`),
    ];
    expect(
      filterLocalFiles(cached, [], 'abc', {}).map((r) => [r.Filename, r._searchScore]),
    ).toEqual([
      ['xabc.txt', 99],
      ['a-b-c.txt', 46],
    ]);
  });

  it('searches only the bin in the bin, and holds cached records to the date filters', () => {
    const now = Date.parse('2026-06-15T12:00:00');
    const cached = [
      record('1', 'a.jpg', { UploadTimestamp: new Date(now - 3600e3).toISOString() }),
      record('2', 'b.jpg', { UploadTimestamp: '2020-01-01T00:00:00Z' }),
      record('3', 'c.jpg', { FileLocation: 'trash', deletionStatus: 'trashed' }),
      record('4', 'holiday.jpg', { IsFolder: true, UploadTimestamp: new Date(now).toISOString() }),
    ];
    const server = [record('5', 'd.jpg', { UploadTimestamp: '2020-01-01T00:00:00Z' })];
    const names = (list: FileRecord[]) => list.map((r) => r.Filename).sort();
    expect(
      names(filterLocalFiles(cached, server, '', { type: 'images', created: 'today' }, { now })),
    ).toEqual(['a.jpg', 'd.jpg', 'holiday.jpg']);
    expect(names(filterLocalFiles(cached, [], 'jpg', {}, { isTrashView: true }))).toEqual([
      'c.jpg',
    ]);
    expect(names(filterLocalFiles(cached, [], '', { type: 'folders' }))).toEqual(['holiday.jpg']);
    expect(filterLocalFiles(cached, [], '', {})).toEqual([]);
  });
});

describe('filter search requests', () => {
  const now = Date.parse('2026-06-15T12:00:00');
  const midnight = (y: number, m: number, d: number) => new Date(y, m, d).toISOString();
  it.each([
    [{ type: 'videos' }, { type: 'video' }],
    [
      { created: 'yesterday' },
      { created_after: midnight(2026, 5, 14), created_before: midnight(2026, 5, 15) },
    ],
    [
      { modified: 'last-year' },
      { modified_after: midnight(2025, 0, 1), modified_before: midnight(2026, 0, 1) },
    ],
    [
      { type: 'images', modified: 'today' },
      { type: 'photo', modified_after: midnight(2026, 5, 15) },
    ],
  ] as const)('%o sends %o', (filters, expected) => {
    expect(Object.fromEntries(searchQueryFor(filters, now)!)).toEqual(expected);
  });

  it('sends nothing without a filter, and gives no range for an unknown value', () => {
    expect(searchQueryFor({})).toBeNull();
    expect(dateRangeFor('someday')).toEqual({ after: null, before: null });
  });

  it('applies only the most recently started filter search', async () => {
    const first = deferred<FileRecord[]>();
    const second = deferred<FileRecord[]>();
    const calls = [first, second];
    const search = createRoot(() =>
      createSearch({
        allCached: async () => [],
        searchByFilters: () => calls.shift()!.promise,
        currentFolderId: () => '/',
        fullFileList: () => [],
        clearSelection: () => {},
      }),
    );
    const older = search.setFilters({ type: 'images' });
    await vi.waitFor(() => expect(calls.length).toBe(1));
    const newer = search.setFilters({ type: 'videos' });
    second.resolve([record('v', 'clip.mp4')]);
    await newer;
    first.resolve([record('i', 'old.jpg')]);
    await older;
    expect(search.results().map((r) => r.Filename)).toEqual(['clip.mp4']);
  });
});

describe('sorting', () => {
  const prefs = (p: Partial<ViewPrefs>): ViewPrefs => ({
    viewMode: 'grid',
    sortBy: 'modified',
    sortDir: 'desc',
    groupFoldersFirst: true,
    ...p,
  });
  const list = [
    record('1', 'b', { UploadTimestamp: '2026-01-02T00:00:00Z' }),
    record('2', 'a', { UploadTimestamp: '2026-01-03T00:00:00Z' }),
    record('3', 'z', { IsFolder: true, UploadTimestamp: '2026-01-01T00:00:00Z' }),
    record('4', 'c', { UploadTimestamp: '2026-01-02T00:00:00Z' }),
  ];
  it.each([
    [prefs({}), ['z', 'a', 'b', 'c']],
    [prefs({ sortDir: 'asc' }), ['z', 'b', 'c', 'a']],
    [prefs({ sortBy: 'name', sortDir: 'asc', groupFoldersFirst: false }), ['a', 'b', 'c', 'z']],
    [prefs({ sortBy: 'created', groupFoldersFirst: false }), ['a', 'b', 'c', 'z']],
  ])('%o orders %o', (p, names) => {
    expect(sortFiles(list, p).map((r) => r.Filename)).toEqual(names);
  });

  it('keeps the direction on a new key and flips it on the current one', () => {
    const byName = chooseSortKey(prefs({}), 'name');
    expect(byName).toMatchObject({ sortBy: 'name', sortDir: 'desc' });
    expect(chooseSortKey(byName, 'name')).toMatchObject({ sortBy: 'name', sortDir: 'asc' });
  });
});

describe('helpers', () => {
  it('makes names unique, the copy number before a file extension', async () => {
    const siblings = [
      record('1', 'New Folder'),
      record('2', 'a.txt'),
      record('3', 'A - Copy(1).txt'),
    ];
    expect(await getUniqueName('new folder', true, siblings)).toBe('new folder - Copy(1)');
    expect(await getUniqueName('a.txt', false, siblings)).toBe('a - Copy(2).txt');
  });

  it('throttle runs at once and folds a burst into one run at the end', () => {
    vi.useFakeTimers();
    const seen: number[] = [];
    const run = throttle((n: number) => seen.push(n), 100);
    run(1);
    run(2);
    run(3);
    expect(seen).toEqual([1]);
    vi.advanceTimersByTime(100);
    expect(seen).toEqual([1, 3]);
    vi.useRealTimers();
  });
});

it('the view preferences are the keys that outlast a sign-out', () => {
  expect(Object.values(PREF_KEYS).sort()).toEqual([...VIEW_PREFERENCE_KEYS].sort());
});
