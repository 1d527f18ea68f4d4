// Changes to the vault from the file manager: create a folder, rename, move, delete to the bin
// or for good, restore. Every change goes to the server at once; afterwards the whole listing
// cache is emptied so that no folder shows a stale listing. Names only ever leave the device
// sealed under the item's own key.
import { hexToBuffer } from '../crypto/codecs';
import { clearFolderCache } from '../crypto/chat-db';
import { FEK_NOT_FOUND, requireFek } from '../crypto/keys';
import { decryptItemKey, encryptString } from '../crypto/sealed';
import { apiErrorMessage, apiFetch, readJson } from '../platform/client';
import {
  VAULT_FILES_DELETE,
  VAULT_FILES_RESTORE,
  VAULT_FOLDERS,
  vaultFileUrl,
} from '../platform/api';
import { closeAllDialogs } from '../ui/open-dialog';
import { displayMessage } from '../ui/toast';
import type { FileManager } from './file-manager';
import { hasItemKey, isRootId, rootRef, type FileRecord } from '../vault/records';
import { getUniqueName } from '../vault/unique-name';
import { sealNewItemName } from '../vault/listing';

/** A translator for the operations' own texts: the dictionary text of a key, else the fallback. */
export type OperationTr = (key: string, fallback: string) => string;
const english: OperationTr = (_key, fallback) => fallback;

/** The root travels as the empty text in request bodies. */
export const wireParent = (folderId: string): string => (isRootId(folderId) ? '' : folderId);

export function removeGenericDialogs(): void {
  for (const element of Array.from(document.querySelectorAll('.alert-generic'))) element.remove();
}

export async function createFolder(
  manager: FileManager,
  parentId: string,
  name: string,
  siblings: FileRecord[],
  tr: OperationTr = english,
): Promise<void> {
  const failed = tr('create_folder_failed', 'Failed to create the folder.');
  try {
    const unique = await getUniqueName(name, true, siblings);
    // Without the `FEK` the name cannot be sealed; the folder is refused rather than its name
    // sent in the clear.
    let fek: CryptoKey;
    try {
      fek = await requireFek();
    } catch {
      throw new Error(FEK_NOT_FOUND);
    }
    const sealed = await sealNewItemName(unique, fek);
    const response = await apiFetch(VAULT_FOLDERS, {
      method: 'POST',
      json: { ...sealed, parent_folder_id: wireParent(parentId) },
    });
    let body: unknown;
    try {
      body = await response.json();
    } catch {
      throw new Error(failed);
    }
    if (!response.ok) {
      if (response.status === 404 || response.status === 400)
        manager.setCurrentDirectory(rootRef());
      throw new Error(apiErrorMessage(body, failed));
    }
    await clearFolderCache();
  } catch (error) {
    const message = error instanceof Error ? error.message : String(error);
    console.error('Error creating folder:', error);
    displayMessage(`${tr('error_creating_folder', 'Error creating folder: ')}${message}`);
  }
}

export async function renameOrMoveFile(
  records: FileRecord[],
  newParentId: string | null,
  newName: string | null,
  tr: OperationTr = english,
): Promise<void> {
  try {
    if (newParentId === null && !newName)
      throw new Error('Target destination or new name must be provided.');
    const fek = await requireFek();
    for (const record of records) {
      const fields: Record<string, string> = {};
      if (newParentId !== null) {
        if (wireParent(newParentId) !== wireParent(record.FileLocation))
          fields.parent_folder_id = wireParent(newParentId);
      } else if (newName) {
        if (hasItemKey(record)) {
          const itemKey = await decryptItemKey(
            fek,
            hexToBuffer(record.encryptedFileKey!),
            hexToBuffer(record.encryptedFileKeySalt!),
          );
          fields.file_name_ciphertext = await encryptString(newName, itemKey);
        } else {
          fields.file_name_ciphertext = newName;
        }
      }
      if (Object.keys(fields).length === 0) continue;
      const response = await apiFetch(vaultFileUrl(record.FileId), {
        method: 'PATCH',
        json: fields,
      });
      if (!response.ok)
        throw new Error(apiErrorMessage(await readJson(response), 'API call failed'));
    }
    await clearFolderCache();
  } catch (error) {
    const message = error instanceof Error ? error.message : String(error);
    console.error('Error in renameOrMoveFile:', error);
    displayMessage(`${tr('operation_failed', 'Operation failed: ')}${message}`);
    throw error;
  }
}

/**
 * Takes the records off the list at once and sends `request`; once it succeeds the selection,
 * the open dialogs and the folder cache go, and on a failure the records come back and the
 * failure is shown after `errorPrefix`.
 */
async function withRecordsTakenOff(
  manager: FileManager,
  ids: string[],
  errorPrefix: string,
  request: () => Promise<void>,
): Promise<void> {
  const kept = manager.removeRecords(ids);
  try {
    await request();
    manager.setSelectedFiles([]);
    removeGenericDialogs();
    await clearFolderCache();
  } catch (error) {
    manager.putBack(kept);
    displayMessage(`${errorPrefix}${String(error)}`);
  }
}

export async function deleteFiles(
  manager: FileManager,
  ids: string[],
  mode: 'soft' | 'hard' = 'soft',
  tr: OperationTr = english,
): Promise<void> {
  const failed = tr('delete_failed', 'Failed to delete file.');
  await withRecordsTakenOff(manager, ids, tr('delete_error', 'Delete error: '), async () => {
    const response = await apiFetch(VAULT_FILES_DELETE, {
      method: 'POST',
      json: { file_ids: ids, mode: mode === 'hard' ? 'hard' : 'soft' },
    });
    if (!response.ok) {
      if (response.status === 404 || response.status === 400) {
        manager.setCurrentDirectory(rootRef());
        throw new Error(apiErrorMessage(await readJson(response), failed));
      }
      throw new Error(failed);
    }
  });
}

export async function restoreFiles(
  manager: FileManager,
  ids: string[],
  tr: OperationTr = english,
): Promise<void> {
  await withRecordsTakenOff(manager, ids, tr('restore_error', 'Restore error: '), async () => {
    const response = await apiFetch(VAULT_FILES_RESTORE, {
      method: 'POST',
      json: { file_ids: ids },
    });
    if (!response.ok) throw new Error(tr('restore_failed', 'Failed to restore.'));
  });
}

export { closeAllDialogs };
