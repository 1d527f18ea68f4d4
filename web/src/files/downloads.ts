// The file manager's side of downloads and sharing: the context object it hands the transfer
// functions, the last download's stop-all controller, and the entries' actions.
import { displayMessage } from '../ui/toast';
import {
  downloadEmptyFile,
  downloadFile,
  shareFile,
  stopAllDownloads as stopDownloads,
  type DownloadContext,
} from '../transfers/download';
import type { Tr } from './dialogs';
import type { FileManager } from './file-manager';
import { endsWithAny } from '../vault/kinds';
import type { FileRecord } from '../vault/records';
import { throttle } from '../ui/throttle';

let downloadController: AbortController | null = null;

/** The download list's Stop All: aborts the last download started. */
export function stopAllDownloads(): void {
  stopDownloads(downloadController);
}

/** A download starts: the item menu's sheet, if it is open, closes. */
function download(manager: FileManager, record: FileRecord, tr: Tr): Promise<void> {
  const sheet = document.getElementById('file-options-dialog') as HTMLDialogElement | null;
  if (sheet) sheet.open = false;
  return downloadFile(record, null, downloadContext(manager, tr));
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
  return download(manager, record, tr);
}

/** The selection bar's Download: one file after another, then the selection is cleared. */
export async function downloadSelection(
  manager: FileManager,
  records: FileRecord[],
  tr: Tr,
): Promise<void> {
  for (const record of records) {
    if (isEmptyDocument(record, EMPTY_BULK_NAMES)) void downloadEmptyFile(record.Filename);
    else await download(manager, record, tr);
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
