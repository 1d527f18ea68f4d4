// Files leaving the vault to the device: the file manager's download with its row in the
// download list (`downloadFile`), streamed to the chosen file inside the shell and built from its
// opened chunks as a link download in a browser, and the share action (`shareFile`), both over
// the vault's fetch and open (../vault/fetch.ts, ../vault/sealed-stream.ts).
import { apiErrorMessage, apiFetch, readJson } from '../platform/client';
import { vaultFileDownloadUrl } from '../platform/api';
import { canShare, canShareData, isNativeShell, openDeviceFile, share } from '../platform/platform';
import { closeAllDialogs } from '../ui/open-dialog';
import { saveToDevice } from '../ui/save-to-device';
import { displayMessage, showActionToast } from '../ui/toast';
import type { FileRecord } from '../crypto/chat-db-types';
import {
  DOWNLOAD_ABORTED,
  NO_DOWNLOAD_URL,
  openKeyAndName,
  readDownloadAnswer,
  sealedObject,
} from '../vault/fetch';
import { openSealedStream, openSealedToBlob, recordedSealedSize } from '../vault/sealed-stream';
import {
  combineSignals,
  createProgressRing,
  createStopButton,
  createTransferRow,
  showRowDone,
  statusIcon,
  transferMeter,
  type ProgressRing,
  type RowIcon,
} from './download-rows';
import { mimeForFileName } from '../vault/mime';
import {
  downloadButton,
  downloadList,
  downloadEnded,
  downloadStarted,
  hintTransfer,
  setDownloadsStoppable,
  settleTransfer,
} from './status';

const FOLDER_NOT_DOWNLOADABLE = 'Folders cannot be downloaded — tap them to navigate inside.';
// ---- the file manager's download ----

export interface DownloadState {
  setController(controller: AbortController): void;
  setIsDownloading(value: boolean): void;
}

export interface DownloadContext {
  displayMessage: (text: string, success?: boolean) => void;
  t?: (key: string) => unknown;
  currentDirectory: () => unknown;
  setCurrentDirectory?: (directory: never) => void;
  fetchUserFileList: (directory: never, force?: boolean) => Promise<void> | void;
  downloadState: DownloadState;
}

/** The text a toast shows for a failure: texts as they are, errors as "Name: message". */
export function failureText(error: unknown): string {
  return typeof error === 'string' ? error : String(error);
}

const isAborted = (error: unknown) => error === DOWNLOAD_ABORTED;

function translated(t: DownloadContext['t'], key: string, fallback: string): string {
  const text = t?.(key);
  return typeof text === 'string' && text !== '' ? text : fallback;
}

/** Stop All: aborts the last download started and disables itself. */
export function stopAllDownloads(controller: AbortController | null): void {
  controller?.abort(DOWNLOAD_ABORTED);
  setDownloadsStoppable(false);
}

function finishDownloadList(t: DownloadContext['t']): void {
  const dialog = downloadList()?.dialog;
  if (dialog) dialog.description = `${translated(t, 'downloaded_files', 'Downloaded files')}:`;
  settleTransfer('download');
  setTimeout(() => {
    if (!downloadList()?.dialog.open) downloadButton.hide(500);
  }, 20000);
}

function previewOf(record: FileRecord): string | null {
  if (typeof record.Metadata !== 'string' || !record.Metadata.startsWith('{')) return null;
  try {
    const preview = (JSON.parse(record.Metadata.replaceAll('\\/', '/')) as { preview?: unknown })
      .preview;
    return typeof preview === 'string' ? preview : null;
  } catch {
    return null;
  }
}

export async function downloadFile(
  record: FileRecord,
  _unused: unknown,
  context: DownloadContext,
): Promise<void> {
  const { downloadState } = context;
  setDownloadsStoppable(true);
  downloadState.setIsDownloading(true);
  downloadStarted();
  hintTransfer('download');

  const rowController = new AbortController();
  const allController = new AbortController();
  downloadState.setController(allController);
  const signal = combineSignals([rowController.signal, allController.signal]);

  const ring: ProgressRing = createProgressRing();
  const stop = createStopButton(() => {
    rowController.abort(DOWNLOAD_ABORTED);
    stop.remove();
  });
  const row = createTransferRow(record, false, 1, ring, stop, previewOf(record));
  row.dataset.fileId = record.FileId;
  row.dataset.state = 'active';
  downloadList()?.list.prepend(row);

  const finish = (icon: RowIcon | null) => {
    if (icon) row.lastElementChild?.replaceWith(statusIcon(icon));
    stop.remove();
    row.dataset.state = icon ?? 'complete';
    downloadState.setIsDownloading(false);
    downloadEnded();
    finishDownloadList(context.t);
  };

  if (record.IsFolder || record.FileType === 'folder' || record.MimeType === 'folder') {
    displayMessage(FOLDER_NOT_DOWNLOADABLE);
    finish('error');
    return;
  }
  try {
    const response = await apiFetch(vaultFileDownloadUrl(record.FileId), { signal });
    if (response.status === 404 || response.status === 400) {
      const body = await readJson(response);
      closeAllDialogs();
      displayMessage(`Download error: ${apiErrorMessage(body, 'unknown')}`);
      void context.fetchUserFileList(context.currentDirectory() as never, true);
      finish('error');
      return;
    }
    if (!response.ok) throw new Error(NO_DOWNLOAD_URL);
    const answer = readDownloadAnswer(await response.json());
    const { fileKey, decryptedFilename } = await openKeyAndName(answer);
    const name = decryptedFilename || 'downloaded_file';
    const object = sealedObject(record, answer, { signal });
    const meter = transferMeter(row, ring, object.sealedSize, (key, fallback) =>
      translated(context.t, key, fallback),
    );
    object.onReceived = meter.update;
    if (isNativeShell()) {
      // The target first: the file is written as its chunks are opened, never held whole.
      const target = await openDeviceFile(name);
      if (!target) {
        finish('cancel');
        return;
      }
      try {
        if (signal.aborted) throw DOWNLOAD_ABORTED;
        // The device file lands its writes in order: a chunk crosses while the one before it is
        // written.
        await openSealedStream(object, fileKey, (plain) => target.write(plain), {
          toNative: true,
          writesInFlight: 2,
        });
      } catch (error) {
        // A stopped or failed download leaves no partial file behind.
        await target
          .discard()
          .catch((e: unknown) => console.error('Failed to remove the partial file:', e));
        throw error;
      } finally {
        meter.stop();
      }
    } else {
      // A link download of a Blob built from the opened chunks, each a Blob of its own.
      let blob: Blob;
      try {
        blob = await openSealedToBlob(object, fileKey);
      } finally {
        meter.stop();
      }
      try {
        await saveToDevice(blob, name);
      } catch (error) {
        console.error('Failed to save file:', error);
      }
    }
    setDownloadsStoppable(false);
    showRowDone(row);
    finish(null);
  } catch (error) {
    displayMessage(failureText(error));
    finish(isAborted(error) ? 'cancel' : 'error');
  }
}

/** An empty document (its sealed size is at most 28) needs no download: save it at once. */
export function downloadEmptyFile(name: string): Promise<boolean> {
  return saveToDevice(new Blob([''], { type: 'text/plain' }), name);
}

// ---- sharing ----

export interface ShareContext {
  displayMessage: (text: string, success?: boolean) => void;
  currentDirectory: () => unknown;
  fetchUserFileList: (directory: never, force?: boolean) => Promise<void> | void;
  throttle: <A extends unknown[]>(
    handler: (...args: A) => void,
    interval: number,
  ) => (...args: A) => void;
}

export async function shareFile(
  fileId: string,
  _unused: unknown,
  pressed: Element | null,
  context: ShareContext,
): Promise<void> {
  const ring = createProgressRing(20);
  pressed?.append(ring);
  try {
    const response = await apiFetch(vaultFileDownloadUrl(fileId));
    if (response.status === 404 || response.status === 400) {
      const body = await readJson(response);
      closeAllDialogs();
      displayMessage(`Share error: ${apiErrorMessage(body, 'unknown')}`);
      void context.fetchUserFileList(context.currentDirectory() as never, true);
      return;
    }
    if (!response.ok) throw new Error(NO_DOWNLOAD_URL);
    const answer = readDownloadAnswer(await response.json());
    const { fileKey, decryptedFilename } = await openKeyAndName(answer);
    const size = recordedSealedSize(answer.size);
    let decryptedBlob: Blob;
    try {
      decryptedBlob = await openSealedToBlob(
        {
          url: answer.url,
          sealedSize: size,
          onReceived: (received) => {
            if (size) ring.setProgress(received / size);
          },
        },
        fileKey,
      );
    } catch (error) {
      // The storage's refusals are shown as they are; a file that does not open is a share error.
      if (typeof error !== 'string') throw error;
      displayMessage(failureText(error));
      return;
    } finally {
      ring.setProgress(null);
    }
    if (!canShare()) {
      displayMessage('Share is not supported on this device.');
      return;
    }
    const file = new File([decryptedBlob], decryptedFilename, {
      type: await mimeForFileName(decryptedFilename, decryptedBlob),
    });
    try {
      if (!canShareData({ files: [file] })) throw new Error('This file cannot be shared here.');
      await share({ files: [file] });
      closeAllDialogs();
      displayMessage('File sharing started successfully', true);
    } catch (error) {
      console.warn('share failed:', error);
      const save = context.throttle(() => void saveToDevice(decryptedBlob, decryptedFilename), 800);
      showActionToast(
        'Your browser does not support sharing this type of file. Do you want to download it instead?',
        'Download',
        save,
      );
    }
  } catch (error) {
    displayMessage(`Share error: ${failureText(error)}`);
  } finally {
    ring.remove();
  }
}
