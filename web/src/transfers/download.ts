// Files leaving the vault, decrypted in the page with their own item key: the in-memory fetch
// that viewers, editors and "Keep offline" use (`fetchAndDecryptFile`, which serves the offline
// copy when the service cannot be reached), the file manager's download to the device with its
// row in the download list (`downloadFile`), and the share action (`shareFile`).
import { decryptItemKey, decryptString, hexToBuffer, requireFek } from '../crypto/crypto';
import {
  apiErrorMessage,
  apiFetch,
  handleUnauthorized,
  handleUpgradeRequired,
} from '../platform/client';
import { vaultFileDownloadUrl } from '../platform/api';
import { canShare, canShareData, isNativeShell, openDeviceFile, share } from '../platform/platform';
import { CLIENT_VERSION } from '../platform/version';
import { hideElement, showElement } from '../ui/dom-helpers';
import { closeAllDialogs } from '../ui/open-dialog';
import { saveToDevice } from '../ui/save-to-device';
import { displayMessage, showActionToast } from '../ui/toast';
import type { FileRecord } from '../crypto/chat-db-types';
import { offlineCopyOf } from '../offline/fallback';
import {
  combineSignals,
  createProgressRing,
  createStopButton,
  createTransferRow,
  showRowDone,
  statusIcon,
  type ProgressRing,
  type RowIcon,
} from './download-rows';
import { mimeForFileName } from '../vault/mime';
import {
  DOWNLOAD_ABORTED,
  DOWNLOAD_NETWORK_ERROR,
  DOWNLOAD_TOO_LONG,
  openSealedStream,
  openSealedToBlob,
  recordedSealedSize,
  STORAGE_FAILED,
  type SealedObject,
} from '../vault/sealed-stream';
import { transferMeter } from './download-rows';

export { DOWNLOAD_ABORTED, STORAGE_FAILED };
const FOLDER_NOT_DOWNLOADABLE = 'Folders cannot be downloaded — tap them to navigate inside.';
const NO_DOWNLOAD_URL = 'Failed to get download URL.';

/** The download answer: the sealed file's storage URL, its sealed key and name, its sealed size. */
interface DownloadAnswer {
  url: string;
  key: string;
  iv: string;
  name: string;
  size: unknown;
}

function readDownloadAnswer(answer: unknown): DownloadAnswer {
  const a = (answer ?? {}) as Record<string, unknown>;
  const text = (...values: unknown[]) =>
    values.find((v): v is string => typeof v === 'string') ?? '';
  const url = text(a.url);
  if (!url) throw new Error(NO_DOWNLOAD_URL);
  return {
    url,
    key: text(a.encrypted_file_key, a.encryptedFileKey),
    iv: text(a.encrypted_file_key_salt, a.encryptedFileKeySalt),
    name: text(a.file_name_ciphertext, a.Filename),
    size: a.file_size ?? a.fileSize,
  };
}

/** The item key and the plain name, both needed before the first byte: the save dialog names the file. */
async function openKeyAndName(answer: DownloadAnswer) {
  const fek = await requireFek();
  const fileKey = await decryptItemKey(fek, hexToBuffer(answer.key), hexToBuffer(answer.iv));
  const decryptedFilename = await decryptString(answer.name, fileKey);
  return { fileKey, decryptedFilename };
}

/** The storage read of a record's sealed file: never past the size the listing or the service gave. */
function sealedObject(
  record: { FileSize?: unknown },
  answer: DownloadAnswer,
  extra: Omit<SealedObject, 'url' | 'sealedSize'> = {},
): SealedObject {
  return {
    url: answer.url,
    sealedSize: recordedSealedSize(record.FileSize, answer.size),
    ...extra,
  };
}

// ---- the in-memory fetch ----

export interface DecryptedFile {
  decryptedBlob: Blob;
  decryptedFilename: string;
  /** Null when the bytes came from the offline copy. */
  fileKey: CryptoKey | null;
}

/** The download answer of a record, or the offline copy when the service gave no answer at all. */
async function requestDownload(
  record: Pick<FileRecord, 'FileId' | 'Filename'>,
  signal: AbortSignal | undefined,
  fetchFn: typeof fetch | undefined,
): Promise<DownloadAnswer | DecryptedFile> {
  let response: Response;
  try {
    response = await (fetchFn ?? fetch)(vaultFileDownloadUrl(record.FileId), {
      method: 'GET',
      credentials: 'include',
      headers: { 'X-Client-Version': CLIENT_VERSION },
      signal,
    });
  } catch (error) {
    // No answer at all (the service is unreachable, or the caller aborted): the offline copy,
    // if there is one. An answer of any status is never replaced by it.
    const copy = await offlineCopyOf(record);
    if (copy) return copy;
    throw error;
  }
  if (response.status === 426) return handleUpgradeRequired(response);
  if (response.status === 401) return handleUnauthorized(response);
  if (!response.ok) {
    const body = await response.json().catch(() => undefined);
    throw new Error(apiErrorMessage(body, `Failed to fetch file (${response.status})`));
  }
  return readDownloadAnswer(await response.json());
}

// The storage's texts become errors, as every other failure of these calls is one.
const asError = (error: unknown) => (typeof error === 'string' ? new Error(error) : error);

export async function fetchAndDecryptFile(
  record: Pick<FileRecord, 'FileId' | 'Filename'> & { FileSize?: unknown },
  _unused?: unknown,
  signal?: AbortSignal,
  /** The fetch of both requests; by default the page's for the API and the web view's own,
   * streamed, for the storage. */
  fetchFn?: typeof fetch,
): Promise<DecryptedFile> {
  const answer = await requestDownload(record, signal, fetchFn);
  if ('decryptedBlob' in answer) return answer;
  const { fileKey, decryptedFilename } = await openKeyAndName(answer);
  try {
    const decryptedBlob = await openSealedToBlob(
      sealedObject(record, answer, { signal, fetch: fetchFn }),
      fileKey,
    );
    return { decryptedBlob, decryptedFilename, fileKey };
  } catch (error) {
    throw asError(error);
  }
}

/**
 * The same fetch, with the plain file handed to `write` in pieces as its chunks are opened
 * rather than kept: "Keep offline" of a large file. An offline copy served in place of the
 * download (the service gave no answer) is one piece. Answers the plain name and the key, null
 * for a copy; fails like `fetchAndDecryptFile`, and with the first failing write.
 */
export async function fetchDecryptedPieces(
  record: Pick<FileRecord, 'FileId' | 'Filename'> & { FileSize?: unknown },
  write: (plain: Uint8Array<ArrayBuffer>, last: boolean) => Promise<void> | void,
  signal?: AbortSignal,
  fetchFn?: typeof fetch,
): Promise<Omit<DecryptedFile, 'decryptedBlob'>> {
  const answer = await requestDownload(record, signal, fetchFn);
  if ('decryptedBlob' in answer) {
    await write(new Uint8Array(await answer.decryptedBlob.arrayBuffer()), true);
    return { decryptedFilename: answer.decryptedFilename, fileKey: null };
  }
  const { fileKey, decryptedFilename } = await openKeyAndName(answer);
  try {
    await openSealedStream(
      sealedObject(record, answer, { signal, fetch: fetchFn }),
      fileKey,
      (plain, last) => write(new Uint8Array(plain), last),
    );
  } catch (error) {
    throw asError(error);
  }
  return { decryptedFilename, fileKey };
}

// ---- the storage transfer with progress ----

export interface PresignedOptions {
  signal?: AbortSignal;
  onProgress?: (fraction: number) => void;
  /** The most the answer may bring (the recorded sealed size); a longer answer is stopped. */
  maxBytes?: number | null;
}

function presignedGet<T extends 'blob' | 'arraybuffer'>(
  url: string,
  type: T,
  { signal, onProgress, maxBytes }: PresignedOptions,
): Promise<T extends 'blob' ? Blob : ArrayBuffer> {
  type Body = T extends 'blob' ? Blob : ArrayBuffer;
  return new Promise<Body>((resolve, reject) => {
    if (signal?.aborted) return reject(DOWNLOAD_ABORTED);
    const xhr = new XMLHttpRequest();
    let tooLong = false;
    const onAbort = () => xhr.abort();
    const done = () => signal?.removeEventListener('abort', onAbort);
    const cap = typeof maxBytes === 'number' ? maxBytes : Infinity;
    xhr.open('GET', url);
    xhr.responseType = type;
    xhr.onprogress = (event) => {
      if (event.loaded > cap) {
        tooLong = true;
        return xhr.abort();
      }
      if (event.lengthComputable && event.total > 0) onProgress?.(event.loaded / event.total);
    };
    xhr.onload = () => {
      done();
      const body = xhr.response as Blob | ArrayBuffer;
      const size = body instanceof Blob ? body.size : body.byteLength;
      if (xhr.status !== 200 && xhr.status !== 204) reject(`${STORAGE_FAILED}${xhr.status}`);
      else if (size > cap) reject(DOWNLOAD_TOO_LONG);
      else resolve(body as Body);
    };
    xhr.onerror = () => {
      done();
      reject(DOWNLOAD_NETWORK_ERROR);
    };
    xhr.onabort = () => {
      done();
      reject(tooLong ? DOWNLOAD_TOO_LONG : DOWNLOAD_ABORTED);
    };
    signal?.addEventListener('abort', onAbort, { once: true });
    xhr.send();
  });
}

/** Rejects with plain texts: the storage status, "Download error" or "Download aborted". */
export function getPresignedBlob(url: string, options: PresignedOptions = {}): Promise<Blob> {
  return presignedGet(url, 'blob', options);
}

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

function extendLater(from: string, to: string): void {
  setTimeout(() => {
    const element = document.getElementById(from);
    if (element?.hasAttribute('extended')) {
      element.removeAttribute('extended');
      document.getElementById(to)?.setAttribute('extended', '');
    }
  }, 3000);
}

/** The chip's "Downloading..." says so only while a download runs. */
function labelDownloadFab(running: boolean): void {
  const label = document.querySelector<HTMLElement>('#open_download_dialog .fab-label');
  if (label) label.hidden = !running;
}

function showDownloadFab(): void {
  document.getElementById('addnew_button')?.removeAttribute('extended');
  document.getElementById('open_upload_dialog')?.removeAttribute('extended');
  showElement('open_download_dialog');
  labelDownloadFab(true);
  document.getElementById('open_download_dialog')?.setAttribute('extended', '');
  extendLater('open_download_dialog', 'addnew_button');
}

function setStopAllEnabled(enabled: boolean): void {
  const button = document.getElementById('stop_downloads') as HTMLButtonElement | null;
  if (button) button.disabled = !enabled;
}

function finishDownloadList(t: DownloadContext['t']): void {
  document.getElementById('open_download_dialog')?.removeAttribute('extended');
  // The file is written: the chip stays a while to reopen the list, but no longer says that
  // something downloads, unless another download still does.
  labelDownloadFab(!!document.querySelector('#download-list [data-state="active"]'));
  const dialog = document.getElementById('download-dialog') as
    (HTMLDialogElement & { description?: string }) | null;
  if (dialog) dialog.description = `${translated(t, 'downloaded_files', 'Downloaded files')}:`;
  document.getElementById('addnew_button')?.setAttribute('extended', '');
  setTimeout(() => {
    const open = (document.getElementById('download-dialog') as HTMLDialogElement | null)?.open;
    if (!open) hideElement('open_download_dialog', 500);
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
  setStopAllEnabled(true);
  downloadState.setIsDownloading(true);
  const sheet = document.getElementById('file-options-dialog') as HTMLDialogElement | null;
  if (sheet) sheet.open = false;
  showDownloadFab();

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
  document.getElementById('download-list')?.prepend(row);

  const finish = (icon: RowIcon | null) => {
    if (icon) row.lastElementChild?.replaceWith(statusIcon(icon));
    stop.remove();
    row.dataset.state = icon ?? 'complete';
    downloadState.setIsDownloading(false);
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
      const body = await response.json().catch(() => undefined);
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
        await openSealedStream(object, fileKey, (plain) => target.write(new Uint8Array(plain)));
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
    setStopAllEnabled(false);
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
      const body = await response.json().catch(() => undefined);
      closeAllDialogs();
      displayMessage(`Share error: ${apiErrorMessage(body, 'unknown')}`);
      void context.fetchUserFileList(context.currentDirectory() as never, true);
      return;
    }
    if (!response.ok) throw new Error(NO_DOWNLOAD_URL);
    const answer = readDownloadAnswer(await response.json());
    const { fileKey, decryptedFilename } = await openKeyAndName(answer);
    let decryptedBlob: Blob;
    try {
      decryptedBlob = await openSealedToBlob(
        {
          url: answer.url,
          sealedSize: recordedSealedSize(answer.size),
          onReceived: (received) => {
            const size = recordedSealedSize(answer.size);
            if (size) ring.setProgress(received / size);
          },
        },
        fileKey,
      );
    } catch (error) {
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
