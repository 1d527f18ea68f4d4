// The actions of the item menu's two offline entries. "Keep offline" downloads and decrypts the
// file again every time and replaces the copy; nothing in the page remembers which files have
// one, the native store is the only record.
import { closeAllDialogs } from '../ui/open-dialog';
import { displayMessage } from '../ui/toast';
import type { FileRecord } from '../crypto/chat-db-types';
import { offlinePin, offlineUnpin } from './native-store';

function closeDialogs(): void {
  try {
    closeAllDialogs();
  } catch {
    // nothing to close
  }
}

/** "Keep offline": the file is fetched and decrypted again, and its plain bytes pinned. */
export async function keepOffline(record: Pick<FileRecord, 'FileId' | 'Filename'>): Promise<void> {
  closeDialogs();
  try {
    // The download module is loaded only when a file is kept offline.
    const { fetchAndDecryptFile } = await import('../vault/fetch');
    const { decryptedBlob } = await fetchAndDecryptFile(record);
    const pinned = await offlinePin(
      record.FileId,
      new Uint8Array(await decryptedBlob.arrayBuffer()),
    );
    if (pinned) displayMessage('File kept offline.', true);
    else displayMessage('Could not pin file for offline use.');
  } catch (error) {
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
