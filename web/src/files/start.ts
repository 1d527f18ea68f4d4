// The file manager's start: open the encrypted local cache, under the chat key's identity and
// the stored cache key when the device holds all three keys, else under a random key for this
// page life only; then list the folder of the page address.
import { randomBytes } from '../crypto/codecs';
import {
  cacheFolderFiles,
  getAllCachedFiles,
  getChatDb,
  GLOBAL_SEARCH_CACHE_KEY,
  openChatDb,
} from '../crypto/chat-db';
import type { FolderCacheEntry } from '../crypto/chat-db-types';
import { decryptString } from '../crypto/sealed';
import { getPublicKey, parseKey } from '../chat/keys';
import { closeAllDialogs } from '../ui/open-dialog';
import { createFileManager, type FileManager } from './file-manager';
import { getFileList } from '../vault/listing';
import { ROOT_ID } from '../vault/records';
import type { SearchCache } from './filter-search';

function openDb() {
  const db = getChatDb();
  return db && db.isOpen() ? db : null;
}

export const pageCache = {
  read: async (folderId: string): Promise<FolderCacheEntry | undefined> =>
    openDb()?.folderCache.get(folderId),
  put: async (entry: FolderCacheEntry): Promise<void> => {
    await openDb()?.folderCache.put(entry);
  },
};

export const searchCache: SearchCache = {
  open: () => openDb() !== null,
  deleteEntry: async (key) => {
    await openDb()?.folderCache.delete(key);
  },
  readEntry: async (key) => openDb()?.folderCache.get(key),
  putEntry: async (entry) => {
    await openDb()?.folderCache.put(entry);
  },
};

export { GLOBAL_SEARCH_CACHE_KEY };

/** The history entry of a folder: folder_id in the address (none for the root) and its state. */
export function pushFolderEntry(folderId: string): void {
  const url = new URL(location.href);
  if (folderId === ROOT_ID) url.searchParams.delete('folder_id');
  else url.searchParams.set('folder_id', folderId);
  if (folderId === ROOT_ID) url.search = '';
  history.pushState({ folderId }, '', `${url.pathname}${url.search}${url.hash}`);
}

export function createPageFileManager(
  translate: (key: string, fallback: string) => string,
  clearSearch: () => void,
): FileManager {
  return createFileManager({
    getFileList,
    readCache: pageCache.read,
    putCache: pageCache.put,
    mergeCache: cacheFolderFiles,
    allCached: getAllCachedFiles,
    locationSearch: () => location.search,
    pushFolder: pushFolderEntry,
    closeAllDialogs: () => closeAllDialogs(),
    translate,
    clearSearch,
  });
}

function userId(): string {
  try {
    return localStorage.getItem('user_id') || sessionStorage.getItem('user_id') || 'anonymous';
  } catch {
    return 'anonymous';
  }
}

/** The chat public key (64 lower-case hex) of the sealed nsec text. */
export async function chatPublicKey(encryptedNsec: string, fek: CryptoKey): Promise<string> {
  const parsed = parseKey(await decryptString(encryptedNsec, fek));
  if (!(parsed instanceof Uint8Array)) throw new Error('The stored chat key is not a secret key.');
  try {
    return getPublicKey(parsed);
  } finally {
    parsed.fill(0);
  }
}

export async function initFileCache(manager: FileManager): Promise<void> {
  try {
    const vault = await import('../crypto/key-vault');
    const [fek, nsec, cacheKey] = await Promise.all([
      vault.loadFek(),
      vault.loadNsec(),
      vault.loadDexieCacheKey(),
    ]);
    if (fek && nsec && cacheKey) {
      await openChatDb(await chatPublicKey(nsec, fek), cacheKey);
      manager.setDbReady(true);
      void manager.folderFromUrl().then((ref) => manager.fetchUserFileList(ref));
      return;
    }
    try {
      await openChatDb(`v2-${userId()}`, randomBytes(32));
      manager.setDbReady(true);
    } catch (error) {
      console.error('v2 ephemeral Dexie init failed (cache disabled):', error);
      manager.settleCache();
    }
    await manager.fetchUserFileList(await manager.folderFromUrl());
  } catch (error) {
    console.error('DB/Auth Init failed:', error);
    // The folder is still listed, only without the cache; the list must not wait for a cache
    // that will not open.
    manager.settleCache();
    if (!manager.listedOnce()) await manager.fetchUserFileList(await manager.folderFromUrl());
  }
}
