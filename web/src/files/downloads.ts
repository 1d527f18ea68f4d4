// The file manager's side of downloads and sharing: the context object it hands the transfer
// functions, the last download's stop-all controller, and the entries' actions.
import { displayMessage } from '../ui/toast';
import {
  DOWNLOAD_ABORTED,
  downloadEmptyFile,
  downloadFile,
  shareFile,
  type DownloadContext,
} from '../transfers/download';
import type { Tr } from './dialogs';
import type { FileManager } from './file-manager';
import { endsWithAny } from '../vault/kinds';
import type { FileRecord } from '../vault/records';
import { throttle } from '../ui/throttle';

let downloadController: AbortController | null = null;

/** The stop-all button: aborts the last download started and disables itself. */
export function stopAllDownloads(button: HTMLButtonElement | null): void {
  downloadController?.abort(DOWNLOAD_ABORTED);
  if (button) button.disabled = true;
}

export function downloadContext(manager: FileManager, tr: Tr): DownloadContext {
  return {
    displayMessage,
    t: (key) => tr(key, ''),
    currentDirectory: manager.currentDirectory,
    fetchUserFileList: (directory, force) => manager.fetchUserFileList(directory, force),
    downloadState: {
      setController: (controller) => {
        downloadController = controller;
      },
      setIsDownloading: () => undefined,
    },
  };
}

const EMPTY_DOCUMENT_NAMES = ['.txt', '.docx', '.doc'];
const EMPTY_BULK_NAMES = ['.txt', '.docx'];
const isEmptyDocument = (record: FileRecord, names: string[]) =>
  endsWithAny(record.Filename ?? '', names) && record.FileSize <= 28;

/** The item menu's Download and the opening of a file no viewer takes. */
export function downloadRecord(manager: FileManager, record: FileRecord, tr: Tr): Promise<unknown> {
  if (isEmptyDocument(record, EMPTY_DOCUMENT_NAMES)) return downloadEmptyFile(record.Filename);
  return downloadFile(record, null, downloadContext(manager, tr));
}

/** The selection bar's Download: one file after another, then the selection is cleared. */
export async function downloadSelection(
  manager: FileManager,
  records: FileRecord[],
  tr: Tr,
): Promise<void> {
  for (const record of records) {
    if (isEmptyDocument(record, EMPTY_BULK_NAMES)) void downloadEmptyFile(record.Filename);
    else await downloadFile(record, null, downloadContext(manager, tr));
  }
  manager.setSelectedFiles([]);
}

export const shareRecord = throttle(
  (manager: FileManager, record: FileRecord, pressed: Element | null) => {
    void shareFile(record.FileId, null, pressed, {
      displayMessage,
      currentDirectory: manager.currentDirectory,
      fetchUserFileList: (directory, force) => manager.fetchUserFileList(directory, force),
      throttle,
    });
  },
  1000,
);
