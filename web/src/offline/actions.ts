// The actions of the item menu's two offline entries. "Keep offline" downloads and decrypts the
// file again every time and replaces the copy; nothing in the page remembers which files have
// one, the native store is the only record.
import { closeAllDialogs } from '../ui/open-dialog';
import { displayMessage } from '../ui/toast';
import type { FileRecord } from '../crypto/chat-db-types';
import { offlineHasCopy, offlinePin, offlinePinPiece, offlineUnpin } from './native-store';

/** The file manager's translator: the dictionary text of a key, else the English fallback. */
type Translate = (key: string, fallback: string) => string;
const english: Translate = (_key, fallback) => fallback;

function closeDialogs(): void {
  try {
    closeAllDialogs();
  } catch {
    // nothing to close
  }
}

class PinRefused extends Error {}

/**
 * "Keep offline": the file is fetched and decrypted again and its plain bytes pinned. A file of
 * one chunk is pinned in one call; a larger one in pieces as its chunks are opened, so no copy of
 * the whole file is held (the previous copy stays until the last piece is written).
 */
export async function keepOffline(
  record: Pick<FileRecord, 'FileId' | 'Filename'> & { FileSize?: unknown },
  tr: Translate = english,
): Promise<void> {
  closeDialogs();
  try {
    // The download module is loaded only when a file is kept offline.
    const { fetchDecryptedPieces } = await import('../vault/fetch');
    let offset = 0;
    await fetchDecryptedPieces(record, async (bytes, last) => {
      const pinned =
        offset === 0 && last
          ? await offlinePin(record.FileId, bytes)
          : await offlinePinPiece(record.FileId, bytes, offset, last);
      if (!pinned) throw new PinRefused();
      offset += bytes.byteLength;
    });
    displayMessage(tr('offline_kept', 'File kept offline.'), true);
  } catch (error) {
    if (error instanceof PinRefused) {
      displayMessage(tr('offline_pin_failed', 'Could not pin file for offline use.'));
      return;
    }
    console.error('pin-offline failed', error);
    displayMessage(
      `${tr('offline_pin_error', 'Offline pin failed: ')}${error instanceof Error ? error.message : String(error)}`,
    );
  }
}

/**
 * "Remove offline copy". The store's unpin answers success also when there was no copy, so the
 * store's listing says first whether there is one: a file never kept offline is told so.
 */
export async function removeOfflineCopy(
  record: Pick<FileRecord, 'FileId'>,
  tr: Translate = english,
): Promise<void> {
  closeDialogs();
  const none = tr('offline_none', 'No offline copy to remove.');
  if ((await offlineHasCopy(record.FileId)) === false) {
    displayMessage(none);
    return;
  }
  if (await offlineUnpin(record.FileId))
    displayMessage(tr('offline_removed', 'Offline copy removed.'), true);
  else displayMessage(none);
}
