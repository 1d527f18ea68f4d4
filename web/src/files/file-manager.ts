// The file manager's listing state: which folder is open, its records page by page, the cached
// first page shown while the server's arrives, the folder_id of the page address and its history
// entries, and the bin. The dependencies come in from outside so the same logic runs against the
// real service and cache on the page and against stand-ins in unit tests.
//
// Every listing carries a generation number. A listing answer (or a further page) that arrives
// after a newer listing started is dropped: it must not overwrite the folder now open, its records
// or its cache entry.
import { batch, createSignal } from 'solid-js';
import type { FolderCacheEntry } from '../crypto/chat-db-types';
import {
  BIN_ID,
  binRef,
  FolderNotFoundError,
  isRootId,
  isUuidV4,
  PRODUCT_NAME,
  refOfRecord,
  ROOT_ID,
  rootRef,
  type DirectoryRef,
  type FileRecord,
  type FolderPage,
} from '../vault/records';
import { PAGE_SIZE } from '../vault/listing';

export interface FileManagerDeps {
  getFileList(folderId: string, cursor: string | null, limit: number): Promise<FolderPage>;
  readCache(folderId: string): Promise<FolderCacheEntry | undefined>;
  putCache(entry: FolderCacheEntry): Promise<void>;
  mergeCache(folderId: string, records: FileRecord[], cursor: string | null): Promise<void>;
  allCached(): Promise<FileRecord[]>;
  /** The page address's query text ("?folder_id=…" or ""). */
  locationSearch(): string;
  /** Pushes a history entry for the folder ("/" drops the query parameter). */
  pushFolder(folderId: string): void;
  closeAllDialogs(): void;
  translate(key: string, fallback: string): string;
  /** Called before the bin opens, to clear the search text and the filters. */
  clearSearch?(): void;
}

export type FileManager = ReturnType<typeof createFileManager>;

/**
 * Another list of records shown beside the folder's (the search results): it drops deleted
 * records and takes renamed ones as the folder's lists do. `remove` answers how to put the
 * records back when the change fails.
 */
export interface RecordMirror {
  remove(ids: ReadonlySet<string>): () => void;
  replace(record: FileRecord): void;
}

/**
 * What only this device knows of a record: the times the upload engine saw and its preview. The
 * service's rows carry neither, so they are kept for the page's life and given back to the same
 * file when a listing (after a move, a refresh) brings it again.
 */
type LocalDetails = Pick<
  FileRecord,
  'UploadTimestamp' | 'LastModified' | 'Metadata' | 'EncryptedMetadata'
>;

export function createFileManager(deps: FileManagerDeps) {
  const [files, setFiles] = createSignal<FileRecord[]>([]);
  const [fullFileList, setFullFileList] = createSignal<FileRecord[]>([]);
  const [currentDirectory, setCurrentDirectory] = createSignal<DirectoryRef>(rootRef());
  const [nextCursor, setNextCursor] = createSignal<string | null>(null);
  const [hasMore, setHasMore] = createSignal(false);
  const [isLoading, setIsLoading] = createSignal(false);
  const [loadError, setLoadError] = createSignal<string | null>(null);
  const [isFetchingMore, setIsFetchingMore] = createSignal(false);
  const [loadMoreError, setLoadMoreError] = createSignal<string | null>(null);
  const [dbReady, setDbReady] = createSignal(false);
  const [selectedFiles, setSelectedFiles] = createSignal<FileRecord[]>([]);
  const [showFolderBar, setShowFolderBar] = createSignal(false);
  const [searchPlaceholder, setSearchPlaceholder] = createSignal<string | null>(null);
  const [listedOnce, setListedOnce] = createSignal(false);
  // The start has decided about the cache: open, or disabled for this page life. Until then the
  // list waits; after it the list never waits on the cache again.
  const [cacheSettled, setCacheSettled] = createSignal(false);
  const mirrors: RecordMirror[] = [];
  const localDetails = new Map<string, LocalDetails>();

  let generation = 0;

  function remember(records: readonly FileRecord[]): void {
    for (const r of records) {
      if (r.LastModified === undefined && r.Metadata === undefined) continue;
      localDetails.set(r.FileId, {
        UploadTimestamp: r.UploadTimestamp,
        LastModified: r.LastModified,
        Metadata: r.Metadata,
        EncryptedMetadata: r.EncryptedMetadata,
      });
    }
  }

  function withLocalDetails(records: FileRecord[]): FileRecord[] {
    return records.map((r) => {
      const known = localDetails.get(r.FileId);
      if (!known || r.IsFolder || r.LastModified !== undefined || r.Metadata !== undefined)
        return r;
      const kept: FileRecord = {
        ...r,
        UploadTimestamp: known.UploadTimestamp || r.UploadTimestamp,
      };
      if (known.LastModified !== undefined) kept.LastModified = known.LastModified;
      if (known.Metadata !== undefined) kept.Metadata = known.Metadata;
      if (known.EncryptedMetadata !== undefined) kept.EncryptedMetadata = known.EncryptedMetadata;
      return kept;
    });
  }

  /** The listing with the missing-folder rule: the root is listed instead, with force. */
  async function listPage(
    folderId: string,
    cursor: string | null,
    limit = PAGE_SIZE,
  ): Promise<FolderPage> {
    try {
      const page = await deps.getFileList(folderId, cursor, limit);
      remember(files());
      remember(fullFileList());
      return { ...page, decryptedFiles: withLocalDetails(page.decryptedFiles) };
    } catch (error) {
      if (error instanceof FolderNotFoundError) {
        setCurrentDirectory(rootRef());
        deps.closeAllDialogs();
        void fetchUserFileList(currentDirectory(), true);
      }
      throw error;
    }
  }

  function displayName(ref: DirectoryRef, page: FolderPage): string {
    if (ref.FolderId === ROOT_ID) return PRODUCT_NAME;
    if (ref.FolderId === BIN_ID) return deps.translate('trash_bin', 'Trash');
    return ref.FolderName || page.decryptedFolderName;
  }

  async function fetchUserFileList(
    directory: DirectoryRef = rootRef(),
    force = false,
  ): Promise<void> {
    const mine = ++generation;
    const current = () => mine === generation;
    const folderId = directory.FolderId;
    batch(() => {
      setCurrentDirectory(directory);
      setLoadError(null);
      setLoadMoreError(null);
      setSelectedFiles([]);
      setNextCursor(null);
      setHasMore(false);
      setIsFetchingMore(false);
    });
    let cacheShown = false;
    if (!force && dbReady()) {
      try {
        const entry = await deps.readCache(folderId);
        if (!current()) return;
        if (entry && Array.isArray(entry.files) && entry.files.length > 0) {
          remember(entry.files);
          batch(() => {
            setFiles(entry.files);
            setFullFileList(entry.files);
            setNextCursor(entry.nextCursor ?? null);
            setHasMore(!!entry.nextCursor);
            // The cached page is a listed page: its folder bar shows with it, also when the
            // server's page then fails (after a restart, before the service answers).
            setShowFolderBar(true);
          });
          cacheShown = true;
        }
      } catch {
        // An unreadable cache only means the server's page is waited for.
      }
    }
    if (!cacheShown) setIsLoading(true);
    setSearchPlaceholder(deps.translate('search_in', 'Search in ') + PRODUCT_NAME);
    try {
      const page = await listPage(folderId, null, PAGE_SIZE);
      if (!current()) return;
      const name = displayName(directory, page);
      batch(() => {
        setFiles(page.decryptedFiles);
        setFullFileList(page.decryptedFiles);
        setNextCursor(page.nextCursor);
        setHasMore(page.nextCursor !== null);
        setCurrentDirectory({
          FolderId: folderId,
          FolderName: name,
          folderEncryptedFileKey: null,
          folderEncryptedFileKeySalt: null,
        });
        setShowFolderBar(
          folderId === BIN_ID || folderId !== ROOT_ID || page.decryptedFiles.length > 0,
        );
        setListedOnce(true);
      });
      if (dbReady()) {
        await deps
          .putCache({
            folderId,
            files: page.decryptedFiles,
            nextCursor: page.nextCursor,
            timestamp: Date.now(),
          })
          .catch((error: unknown) => console.error('Error caching folder listing:', error));
      }
    } catch (error) {
      if (!current()) return;
      console.error('Error fetching user file list:', error);
      if (!cacheShown && !(error instanceof FolderNotFoundError)) {
        setLoadError(error instanceof Error ? error.message : String(error));
      }
    } finally {
      if (current()) setIsLoading(false);
    }
  }

  async function loadNextPage(): Promise<void> {
    if (!hasMore() || isFetchingMore() || isLoading()) return;
    const cursor = nextCursor();
    if (!cursor) {
      setHasMore(false);
      return;
    }
    const mine = generation;
    const folderId = currentDirectory().FolderId;
    setIsFetchingMore(true);
    setLoadMoreError(null);
    try {
      const page = await listPage(folderId, cursor, PAGE_SIZE);
      if (mine !== generation) return;
      batch(() => {
        setFiles((shown) => [...shown, ...page.decryptedFiles]);
        setFullFileList((all) => [...all, ...page.decryptedFiles]);
        setNextCursor(page.nextCursor);
        setHasMore(page.nextCursor !== null);
      });
      if (dbReady()) await deps.mergeCache(folderId, page.decryptedFiles, page.nextCursor);
    } catch (error) {
      if (mine !== generation) return;
      const message = error instanceof Error ? error.message : String(error);
      if (/folder encryption key/i.test(message)) {
        batch(() => {
          setFiles([]);
          setHasMore(false);
          setLoadError(message);
        });
      } else if (!(error instanceof FolderNotFoundError)) {
        console.error('Error fetching next page:', error);
        setLoadMoreError(message);
      }
    } finally {
      if (mine === generation) setIsFetchingMore(false);
    }
  }

  async function cachedRecord(id: string): Promise<FileRecord | undefined> {
    try {
      return (await deps.allCached()).find((record) => record.FileId === id);
    } catch {
      return undefined;
    }
  }

  async function folderFromUrl(): Promise<DirectoryRef> {
    const id = new URLSearchParams(deps.locationSearch()).get('folder_id') ?? ROOT_ID;
    if (id === ROOT_ID) return rootRef();
    const loading: DirectoryRef = { ...rootRef(), FolderName: 'Loading...' };
    if (!isUuidV4(id)) return loading;
    const record = await cachedRecord(id);
    return record ? refOfRecord(record) : loading;
  }

  function openFolder(record: FileRecord): Promise<void> {
    // A folder opened from the search results is shown as a folder: the search is left.
    deps.clearSearch?.();
    deps.pushFolder(record.FileId);
    return fetchUserFileList(refOfRecord(record));
  }

  function openBin(): Promise<void> {
    deps.clearSearch?.();
    const wasCurrent = currentDirectory().FolderId === BIN_ID;
    setCurrentDirectory(binRef());
    if (!wasCurrent) deps.pushFolder(BIN_ID);
    return fetchUserFileList(binRef(), true);
  }

  function goHome(): Promise<void> {
    deps.pushFolder(ROOT_ID);
    return fetchUserFileList(rootRef(), true);
  }

  async function goBack(): Promise<void> {
    const here = currentDirectory();
    if (here.FolderId === ROOT_ID) return;
    const parentId =
      here.FileLocation || (await cachedRecord(here.FolderId))?.FileLocation || ROOT_ID;
    const parent = isRootId(parentId) ? undefined : await cachedRecord(parentId);
    if (!parent) return goHome();
    return fetchUserFileList(refOfRecord(parent), true);
  }

  const refresh = () => fetchUserFileList(currentDirectory(), true);

  /**
   * The open folder's first page again, merged into what is shown without the loading block and
   * without touching the selection: for items that arrived from elsewhere (the backup loop).
   * A listing started meanwhile wins.
   */
  async function refreshInPlace(): Promise<void> {
    if (isLoading()) return;
    const mine = generation;
    const folderId = currentDirectory().FolderId;
    let page: FolderPage;
    try {
      page = await listPage(folderId, null, PAGE_SIZE);
    } catch (error) {
      console.warn('Folder refresh failed:', error);
      return;
    }
    if (mine !== generation || currentDirectory().FolderId !== folderId) return;
    const fresh = new Map(page.decryptedFiles.map((r) => [r.FileId, r] as const));
    const merge = (list: FileRecord[]) => {
      const known = new Set(list.map((r) => r.FileId));
      const added = page.decryptedFiles.filter((r) => !known.has(r.FileId));
      return [...added, ...list.map((r) => fresh.get(r.FileId) ?? r)];
    };
    batch(() => {
      setFiles(merge);
      setFullFileList(merge);
      setShowFolderBar(true);
      setListedOnce(true);
    });
    if (dbReady()) await deps.mergeCache(folderId, page.decryptedFiles, nextCursor());
  }

  // Selection, compared by `FileId`.
  const isSelected = (record: FileRecord) =>
    selectedFiles().some((s) => s.FileId === record.FileId);
  function toggleSelection(record: FileRecord): void {
    setSelectedFiles((list) =>
      list.some((s) => s.FileId === record.FileId)
        ? list.filter((s) => s.FileId !== record.FileId)
        : [...list, record],
    );
  }

  /** Puts a changed record in place of the one with its `FileId` in the shown and loaded lists. */
  function replaceRecord(updated: FileRecord): void {
    const swap = (list: FileRecord[]) =>
      list.map((r) => (r.FileId === updated.FileId ? updated : r));
    batch(() => {
      setFiles(swap);
      setFullFileList(swap);
      for (const mirror of mirrors) mirror.replace(updated);
    });
  }

  interface Removed {
    files: FileRecord[];
    full: FileRecord[];
    undo: (() => void)[];
  }

  function removeRecords(ids: string[]): Removed {
    const gone = new Set(ids);
    return batch(() => {
      const kept: Removed = { files: files(), full: fullFileList(), undo: [] };
      setFiles((list) => list.filter((r) => !gone.has(r.FileId)));
      setFullFileList((list) => list.filter((r) => !gone.has(r.FileId)));
      for (const mirror of mirrors) kept.undo.push(mirror.remove(gone));
      return kept;
    });
  }

  function putBack(kept: Removed): void {
    batch(() => {
      setFiles(kept.files);
      setFullFileList(kept.full);
      for (const undo of kept.undo) undo();
    });
  }

  function addMirror(mirror: RecordMirror): () => void {
    mirrors.push(mirror);
    return () => void mirrors.splice(mirrors.indexOf(mirror), 1);
  }

  function setDbReadyAndSettle(ready: boolean): void {
    batch(() => {
      setDbReady(ready);
      setCacheSettled(true);
    });
  }

  return {
    files,
    setFiles,
    fullFileList,
    setFullFileList,
    currentDirectory,
    setCurrentDirectory,
    nextCursor,
    hasMore,
    isLoading,
    loadError,
    setLoadMoreError,
    isFetchingMore,
    loadMoreError,
    dbReady,
    setDbReady: setDbReadyAndSettle,
    cacheSettled,
    settleCache: () => setCacheSettled(true),
    addMirror,
    selectedFiles,
    setSelectedFiles,
    isSelected,
    toggleSelection,
    showFolderBar,
    searchPlaceholder,
    listedOnce,
    getFileList: listPage,
    fetchUserFileList,
    loadNextPage,
    folderFromUrl,
    openFolder,
    openBin,
    goHome,
    goBack,
    refresh,
    refreshInPlace,
    replaceRecord,
    removeRecords,
    putBack,
    cachedRecord,
  };
}
