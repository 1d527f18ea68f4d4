// The paged folder listing: one request per page of 100 rows, names opened on the device with
// each item's own key (sealed under the `FEK`, never under a folder key); and the sealing of a
// new item's name under a fresh key of its own.
import { bufferToHex, hexToBuffer } from '../crypto/codecs';
import { requireFek } from '../crypto/keys';
import {
  decryptItemKey,
  decryptString,
  encryptItemKey,
  encryptString,
  generateItemKey,
} from '../crypto/sealed';
import { apiErrorMessage, apiFetch, readJson } from '../platform/client';
import { vaultFolderUrl } from '../platform/api';
import {
  FolderNotFoundError,
  hasItemKey,
  mapListEntry,
  ROOT_ID,
  type FileRecord,
  type FolderPage,
  type ListRow,
} from './records';

export const PAGE_SIZE = 100;

/** The rows that are objects; anything else in the answer is skipped, and the rest is listed. */
export function listableRows(rows: readonly unknown[]): ListRow[] {
  return rows.filter((row): row is ListRow => {
    if (row !== null && typeof row === 'object' && !Array.isArray(row)) return true;
    console.warn('Skipping a listing row that is not an object:', row);
    return false;
  });
}

/** The record's name opened under its item key; throws when the key or the name does not open. */
export async function openRecordName(record: FileRecord, fek: CryptoKey): Promise<string> {
  const itemKey = await decryptItemKey(
    fek,
    hexToBuffer(record.encryptedFileKey!),
    hexToBuffer(record.encryptedFileKeySalt!),
  );
  return decryptString(record.Filename, itemKey);
}

/** Opens every keyed record's name in place; a record that fails keeps its name as received. */
export async function decryptRecordNames(
  records: FileRecord[],
  fek: () => Promise<CryptoKey>,
): Promise<void> {
  if (!records.some(hasItemKey)) return;
  const key = await fek();
  await Promise.all(
    records.filter(hasItemKey).map(async (record) => {
      try {
        record.Filename = await openRecordName(record, key);
      } catch (error) {
        console.error(`Error decrypting filename for FileId ${record.FileId}:`, error);
      }
    }),
  );
}

export async function getFileList(
  folderId = ROOT_ID,
  cursor: string | null = null,
  limit = PAGE_SIZE,
): Promise<FolderPage> {
  document.getElementById('empty-drive')?.remove();
  const query = new URLSearchParams({ limit: String(limit) });
  if (cursor) query.set('cursor', cursor);
  const response = await apiFetch(`${vaultFolderUrl(folderId)}?${query}`, {
    method: 'GET',
    cache: 'no-cache',
  });
  if (!response.ok) {
    if (folderId !== ROOT_ID && (response.status === 404 || response.status === 400)) {
      throw new FolderNotFoundError(apiErrorMessage(await readJson(response), 'Folder not found'));
    }
    throw new Error(`Failed to fetch user file list: ${response.status}`);
  }
  const answer = (await response.json()) as { files?: unknown; next_cursor?: unknown } | null;
  const rows: unknown[] = Array.isArray(answer?.files) ? answer.files : [];
  const records = listableRows(rows).map(mapListEntry);
  await decryptRecordNames(records, requireFek);
  const next = answer?.next_cursor;
  return {
    decryptedFiles: records,
    folderEncryptedFileKey: null,
    folderEncryptedFileKeySalt: null,
    decryptedFolderName: folderId === ROOT_ID ? '' : folderId,
    nextCursor: typeof next === 'string' && next !== '' ? next : null,
  };
}

export interface SealedFolderName {
  file_name_ciphertext: string;
  encrypted_file_key: string;
  encrypted_file_key_salt: string;
}

/** A new folder's own key, sealed under the `FEK`, and its name sealed under that key. */
export async function sealNewItemName(name: string, fek: CryptoKey): Promise<SealedFolderName> {
  const itemKey = await generateItemKey();
  const sealedName = await encryptString(name, itemKey);
  const { sealed, iv } = await encryptItemKey(fek, itemKey);
  return {
    file_name_ciphertext: sealedName,
    encrypted_file_key: bufferToHex(sealed),
    encrypted_file_key_salt: bufferToHex(iv),
  };
}
