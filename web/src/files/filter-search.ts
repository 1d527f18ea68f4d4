// The server's filter search (kind and dates only, never a name), its results opened on the
// device, and the controller that keeps the shown results in step with the search text and the
// filters. Only the most recently started evaluation may apply its results: an older filter
// search that answers later is dropped.
import { batch, createMemo, createSignal, type Accessor } from 'solid-js';
import { GLOBAL_SEARCH_CACHE_KEY } from '../crypto/chat-db';
import type { FolderCacheEntry } from '../crypto/chat-db-types';
import { requireFek } from '../crypto/keys';
import { apiFetch } from '../platform/client';
import { VAULT_SEARCH } from '../platform/api';
import { listableRows, openRecordName } from '../vault/listing';
import type { RecordMirror } from './file-manager';
import { BIN_ID, type FileRecord, type ListRow } from '../vault/records';
import {
  filterLocalFiles,
  hasAnyFilter,
  isSearchMode,
  searchQueryFor,
  type ActiveFilters,
} from './search';

export interface SearchCache {
  open(): boolean;
  deleteEntry(key: string): Promise<void>;
  readEntry(key: string): Promise<FolderCacheEntry | undefined>;
  putEntry(entry: FolderCacheEntry): Promise<void>;
}

function recordOfRow(row: ListRow, name: string, keyed: boolean): FileRecord {
  const location = typeof row.folder_id === 'string' ? row.folder_id : '';
  return {
    FileId: String(row.pk ?? ''),
    Filename: name,
    IsFolder: row.file_type === 'folder',
    FileSize: Number(row.file_size) || 0,
    UploadTimestamp: typeof row.created_at === 'string' ? row.created_at : '',
    FileLocation: location,
    encryptedFileKey: keyed ? String(row.encrypted_file_key) : null,
    encryptedFileKeySalt: keyed ? String(row.encrypted_file_key_salt) : null,
    deletionStatus: row.deleted || location === BIN_ID ? 'trashed' : 'active',
  };
}

export async function searchByFilters(
  filters: ActiveFilters,
  cache: SearchCache,
): Promise<FileRecord[]> {
  const query = searchQueryFor(filters);
  if (!query) return [];
  try {
    await cache.deleteEntry(GLOBAL_SEARCH_CACHE_KEY);
    const response = await apiFetch(`${VAULT_SEARCH}?${query}`, { method: 'GET' });
    if (!response.ok) return [];
    const answer = (await response.json()) as { files?: unknown } | null;
    const rows = listableRows(Array.isArray(answer?.files) ? answer.files : []);
    const fek = await requireFek();
    const records: FileRecord[] = [];
    await Promise.all(
      rows.map(async (row, index) => {
        const name = typeof row.file_name === 'string' ? row.file_name : '';
        const keyed = !!row.encrypted_file_key && !!row.encrypted_file_key_salt;
        if (!keyed) {
          records[index] = recordOfRow(row, name, false);
          return;
        }
        const sealed = recordOfRow(row, name, true);
        try {
          records[index] = { ...sealed, Filename: await openRecordName(sealed, fek) };
        } catch (error) {
          console.error('Decryption failed for file', row.pk, error);
        }
      }),
    );
    const list = records.filter((r): r is FileRecord => r !== undefined);
    if (cache.open() && list.length > 0) {
      const entry = await cache.readEntry(GLOBAL_SEARCH_CACHE_KEY);
      const merged = new Map((entry?.files ?? []).map((r) => [r.FileId, r] as const));
      for (const record of list) merged.set(record.FileId, record);
      await cache.putEntry({
        folderId: GLOBAL_SEARCH_CACHE_KEY,
        files: [...merged.values()],
        nextCursor: null,
        timestamp: Date.now(),
      });
    }
    return list;
  } catch (error) {
    console.error('Background API search failed', error);
    return [];
  }
}

export interface SearchDeps {
  allCached(): Promise<FileRecord[]>;
  searchByFilters(filters: ActiveFilters): Promise<FileRecord[]>;
  currentFolderId: Accessor<string>;
  fullFileList: Accessor<FileRecord[]>;
  clearSelection(): void;
}

export function createSearch(deps: SearchDeps) {
  const [searchText, setSearchTextSignal] = createSignal('');
  const [filters, setFiltersSignal] = createSignal<ActiveFilters>({});
  const [searchMode, setSearchMode] = createSignal(false);
  // An empty list replacing an empty list changes nothing, so it does not redo the search.
  const sameList = {
    equals: (a: FileRecord[], b: FileRecord[]) => a === b || (a.length === 0 && b.length === 0),
  };
  const [candidates, setCandidates] = createSignal<FileRecord[]>([], sameList);
  const [serverResults, setServerResults] = createSignal<FileRecord[]>([], sameList);
  let generation = 0;

  async function evaluate(): Promise<void> {
    const mine = ++generation;
    const text = searchText();
    const active = filters();
    if (!isSearchMode(text, active)) {
      batch(() => {
        setSearchMode(false);
        setCandidates([]);
        setServerResults([]);
      });
      return;
    }
    setSearchMode(true);
    let cached: FileRecord[] = [];
    try {
      cached = await deps.allCached();
    } catch {
      cached = [];
    }
    if (mine !== generation) return;
    setCandidates(cached);
    if (!hasAnyFilter(active)) {
      setServerResults([]);
      return;
    }
    const found = await deps.searchByFilters(active);
    if (mine !== generation) return;
    setServerResults(found);
  }

  const results = createMemo(() => {
    const isTrashView = deps.currentFolderId() === BIN_ID;
    const list = filterLocalFiles(
      candidates(),
      serverResults(),
      searchText().toLowerCase(),
      filters(),
      {
        isTrashView,
        extraFiles: isTrashView ? deps.fullFileList() : [],
      },
    );
    deps.clearSelection();
    return list;
  });

  // Deleted and renamed records change in the results at once, as they do in the folder's lists;
  // the results are worked out of these two lists again.
  const mirror: RecordMirror = {
    remove(ids) {
      const before = { cached: candidates(), server: serverResults() };
      batch(() => {
        setCandidates((list) => list.filter((r) => !ids.has(r.FileId)));
        setServerResults((list) => list.filter((r) => !ids.has(r.FileId)));
      });
      return () =>
        batch(() => {
          setCandidates(before.cached);
          setServerResults(before.server);
        });
    },
    replace(record) {
      const swap = (list: FileRecord[]) =>
        list.some((r) => r.FileId === record.FileId)
          ? list.map((r) => (r.FileId === record.FileId ? { ...r, Filename: record.Filename } : r))
          : list;
      batch(() => {
        setCandidates(swap);
        setServerResults(swap);
      });
    },
  };

  const setSearchText = (text: string) => {
    setSearchTextSignal(text);
    return evaluate();
  };
  const setFilters = (next: ActiveFilters) => {
    setFiltersSignal(next);
    return evaluate();
  };
  const clearSearch = () => {
    batch(() => {
      setSearchTextSignal('');
      setFiltersSignal({});
    });
    return evaluate();
  };

  return {
    searchText,
    setSearchText,
    filters,
    setFilters,
    clearSearch,
    searchMode,
    results,
    evaluate,
    mirror,
  };
}
