// The page's records of the vault: the listing row's mapping, the reference to the open folder,
// and the fixed references of the root and the bin.
import type { FileRecord } from '../crypto/chat-db-types';

export type { FileRecord };

export const ROOT_ID = '/';
export const BIN_ID = 'trash';
export const PRODUCT_NAME = 'Quorvane';

export interface DirectoryRef {
  FolderId: string;
  FolderName: string;
  folderEncryptedFileKey: string | null;
  folderEncryptedFileKeySalt: string | null;
  /** The folder's parent, when the reference was made from a folder record (for Go back). */
  FileLocation?: string;
}

export const rootRef = (): DirectoryRef => ({
  FolderId: ROOT_ID,
  FolderName: PRODUCT_NAME,
  folderEncryptedFileKey: null,
  folderEncryptedFileKeySalt: null,
});

export const binRef = (): DirectoryRef => ({
  FolderId: BIN_ID,
  FolderName: 'Bin',
  folderEncryptedFileKey: null,
  folderEncryptedFileKeySalt: null,
});

/** A reference made from a folder record, keeping its parent for Go back. */
export function refOfRecord(record: FileRecord): DirectoryRef {
  return {
    FolderId: record.FileId,
    FolderName: record.Filename,
    folderEncryptedFileKey: record.encryptedFileKey,
    folderEncryptedFileKeySalt: record.encryptedFileKeySalt,
    FileLocation: record.FileLocation,
  };
}

export interface FolderPage {
  decryptedFiles: FileRecord[];
  folderEncryptedFileKey: null;
  folderEncryptedFileKeySalt: null;
  decryptedFolderName: string;
  nextCursor: string | null;
}

export class FolderNotFoundError extends Error {
  constructor(message = 'Folder not found') {
    super(message);
    this.name = 'FolderNotFoundError';
  }
}

/** A listing or search row as the service sends it; every field may be missing. */
export interface ListRow {
  pk?: unknown;
  file_name?: unknown;
  file_type?: unknown;
  file_size?: unknown;
  created_at?: unknown;
  encrypted_file_key?: unknown;
  encrypted_file_key_salt?: unknown;
  folder_id?: unknown;
  deleted?: unknown;
  original_folder_id?: unknown;
}

const text = (value: unknown): string =>
  typeof value === 'string' ? value : value == null ? '' : String(value);
const keyField = (value: unknown): string | null =>
  typeof value === 'string' && value !== '' ? value : null;

export function mapListEntry(row: ListRow): FileRecord {
  const location = text(row.folder_id);
  const type = text(row.file_type);
  return {
    FileId: text(row.pk),
    Filename: text(row.file_name),
    IsFolder: type === 'folder',
    FileSize: Number(row.file_size) || 0,
    FileLocation: location,
    UploadTimestamp: text(row.created_at),
    MimeType: type,
    encryptedFileKey: keyField(row.encrypted_file_key),
    encryptedFileKeySalt: keyField(row.encrypted_file_key_salt),
    deletionStatus: row.deleted || location === BIN_ID ? 'trashed' : 'active',
    originalFolderId: keyField(row.original_folder_id),
  };
}

export const hasItemKey = (record: FileRecord): boolean =>
  !!record.encryptedFileKey && !!record.encryptedFileKeySalt;

export const isInBin = (record: FileRecord): boolean =>
  record.FileLocation === BIN_ID || record.deletionStatus === 'trashed';

const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/i;

export const isUuidV4 = (value: string): boolean => UUID_V4.test(value);

/**
 * Told on the window when something other than the file manager put an item into a folder (the
 * backup loop): the folder open at that moment shows it without a manual refresh.
 */
export const VAULT_CHANGED_EVENT = 'qvn:vault-changed';

export function announceVaultChange(folderId: string): void {
  if (typeof globalThis.dispatchEvent !== 'function' || typeof CustomEvent !== 'function') return;
  globalThis.dispatchEvent(
    new CustomEvent(VAULT_CHANGED_EVENT, { detail: { folderId: folderId || ROOT_ID } }),
  );
}

/** The root as a parent: "/" on the page; the service may also send the empty text. */
export const isRootId = (id: string | null | undefined): boolean => !id || id === ROOT_ID;
