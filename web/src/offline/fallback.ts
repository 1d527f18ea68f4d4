// What a download serves when the service gives no answer at all: the file's offline copy, under
// the name the listing gave it. The copy holds the plain bytes only, so it carries no type and no
// item key.
import type { FileRecord } from '../crypto/chat-db-types';
import { offlineRead } from './native-store';

export interface OfflineCopy {
  decryptedBlob: Blob;
  decryptedFilename: string;
  fileKey: null;
}

/** The record's copy as a download's result, or null when there is none (an empty copy counts). */
export async function offlineCopyOf(
  record: Pick<FileRecord, 'FileId' | 'Filename'>,
): Promise<OfflineCopy | null> {
  const copy = await offlineRead(record.FileId);
  if (!copy) return null;
  return {
    decryptedBlob: new Blob([copy as Uint8Array<ArrayBuffer>]),
    decryptedFilename: record.Filename || 'offline-copy',
    fileKey: null,
  };
}
