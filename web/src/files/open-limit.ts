// Viewers and editors hold a file whole in memory (the audio player a data URL of it besides), so
// past a bound, a build setting, a file is offered for download instead of being opened: the
// download streams it to the device in a few chunks of memory.
import { CHUNK_OVERHEAD, SEALED_CHUNK_SIZE } from '../crypto/sealed';
import { showActionToast } from '../ui/toast';
import type { FileRecord } from '../vault/records';

export const VIEWER_MAX_BYTES: number = __QVN_VIEWER_MAX_BYTES__;

export const TOO_LARGE_TO_OPEN =
  'This file is too large to open here. Do you want to download it instead?';

/** The plain size of a record, from the sealed size the listing gives. */
function plainSizeOf(record: Pick<FileRecord, 'FileSize'>): number {
  const sealed = Number(record.FileSize) || 0;
  if (sealed <= CHUNK_OVERHEAD) return 0;
  return sealed - CHUNK_OVERHEAD * Math.ceil(sealed / SEALED_CHUNK_SIZE);
}

export function tooLargeToOpen(
  record: Pick<FileRecord, 'FileSize'>,
  limit: number = VIEWER_MAX_BYTES,
): boolean {
  return plainSizeOf(record) > limit;
}

/** Opens the record, or, when it is too large to open, offers its download instead. */
export function openUnlessTooLarge(
  record: FileRecord,
  open: (record: FileRecord) => void,
  download: (record: FileRecord) => void,
  limit: number = VIEWER_MAX_BYTES,
): void {
  if (!tooLargeToOpen(record, limit)) return open(record);
  showActionToast(TOO_LARGE_TO_OPEN, 'Download', () => download(record));
}
