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

  let generation = 0;

  /** The listing with the missing-folder rule: the root is listed instead, with force. */
  async function listPage(
    folderId: string,
    cursor: string | null,
    limit = PAGE_SIZE,
  ): Promise<FolderPage> {
    try {
      return await deps.getFileList(folderId, cursor, limit);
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
          batch(() => {
            setFiles(entry.files);
            setFullFileList(entry.files);
            setNextCursor(entry.nextCursor ?? null);
            setHasMore(!!entry.nextCursor);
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
    });
  }

  function removeRecords(ids: string[]): { files: FileRecord[]; full: FileRecord[] } {
    const kept = { files: files(), full: fullFileList() };
    const gone = new Set(ids);
    batch(() => {
      setFiles((list) => list.filter((r) => !gone.has(r.FileId)));
      setFullFileList((list) => list.filter((r) => !gone.has(r.FileId)));
    });
    return kept;
  }

  function putBack(kept: { files: FileRecord[]; full: FileRecord[] }): void {
    batch(() => {
      setFiles(kept.files);
      setFullFileList(kept.full);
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
    setDbReady,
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
    replaceRecord,
    removeRecords,
    putBack,
    cachedRecord,
  };
}
