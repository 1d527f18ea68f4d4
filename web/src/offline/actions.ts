// The actions of the item menu's two offline entries. "Keep offline" downloads and decrypts the
// file again every time and replaces the copy; nothing in the page remembers which files have
// one, the native store is the only record.
import { closeAllDialogs } from '../ui/open-dialog';
import { displayMessage } from '../ui/toast';
import type { FileRecord } from '../crypto/chat-db-types';
import { offlinePin, offlinePinPiece, offlineUnpin } from './native-store';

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
    displayMessage('File kept offline.', true);
  } catch (error) {
    if (error instanceof PinRefused) {
      displayMessage('Could not pin file for offline use.');
      return;
    }
    console.error('pin-offline failed', error);
    displayMessage(`Offline pin failed: ${error instanceof Error ? error.message : String(error)}`);
  }
}

/** "Remove offline copy". The store answers success also when there was no copy, so false means
 * the native call itself failed. */
export async function removeOfflineCopy(record: Pick<FileRecord, 'FileId'>): Promise<void> {
  closeDialogs();
  if (await offlineUnpin(record.FileId)) displayMessage('Offline copy removed.', true);
  else displayMessage('No offline copy to remove.');
}
