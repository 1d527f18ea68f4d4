// Files leaving the vault, decrypted in the page with their own item key: the in-memory fetch
// that viewers, editors and "Keep offline" use (`fetchAndDecryptFile`, which serves the offline
// copy when the service cannot be reached), the file manager's download to the device with its
// row in the download list (`downloadFile`), and the share action (`shareFile`).
import {
  decryptItemKey,
  decryptString,
  hexToBuffer,
  openFileChunks,
  requireFek,
} from '../crypto/crypto';
import {
  apiErrorMessage,
  apiFetch,
  handleUnauthorized,
  handleUpgradeRequired,
} from '../platform/client';
import { vaultFileDownloadUrl } from '../platform/api';
import { canShare, canShareData, share } from '../platform/platform';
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

export const DOWNLOAD_ABORTED = 'Download aborted';
export const STORAGE_FAILED = 'Failed to download the file from S3: ';
const FOLDER_NOT_DOWNLOADABLE = 'Folders cannot be downloaded — tap them to navigate inside.';
const NO_DOWNLOAD_URL = 'Failed to get download URL.';

/** The download answer: the sealed file's storage URL and its sealed key and name. */
interface DownloadAnswer {
  url: string;
  key: string;
  iv: string;
  name: string;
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
  };
}

/** The plain chunks and name of a sealed file. Its bytes stay out of Blobs until a caller needs
 * one: in the shell's web view making and reading a Blob costs more than opening the file. */
async function openSealed(sealed: ArrayBuffer, answer: DownloadAnswer) {
  const fek = await requireFek();
  const fileKey = await decryptItemKey(fek, hexToBuffer(answer.key), hexToBuffer(answer.iv));
  const chunks = await openFileChunks(sealed, fileKey);
  const decryptedFilename = await decryptString(answer.name, fileKey);
  return { chunks, decryptedFilename, fileKey };
}

// ---- the in-memory fetch ----

export interface DecryptedFile {
  decryptedBlob: Blob;
  decryptedFilename: string;
  /** Null when the bytes came from the offline copy. */
  fileKey: CryptoKey | null;
}

export async function fetchAndDecryptFile(
  record: Pick<FileRecord, 'FileId' | 'Filename'>,
  _unused?: unknown,
  signal?: AbortSignal,
  fetchFn: typeof fetch = (...args) => fetch(...args),
): Promise<DecryptedFile> {
  let response: Response;
  try {
    response = await fetchFn(vaultFileDownloadUrl(record.FileId), {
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
  const answer = readDownloadAnswer(await response.json());
  const stored = await fetchFn(answer.url, { signal });
  // An error page of the storage (an expired URL answers 403) is no sealed file: opening its
  // bytes would report a decryption failure instead of what went wrong.
  if (stored.status !== 200) {
    await stored.body?.cancel().catch(() => undefined);
    throw new Error(`${STORAGE_FAILED}${stored.status}`);
  }
  const { chunks, decryptedFilename, fileKey } = await openSealed(
    await stored.arrayBuffer(),
    answer,
  );
  return { decryptedBlob: new Blob(chunks), decryptedFilename, fileKey };
}

// ---- the storage transfer with progress ----

export interface PresignedOptions {
  signal?: AbortSignal;
  onProgress?: (fraction: number) => void;
}

function presignedGet<T extends 'blob' | 'arraybuffer'>(
  url: string,
  type: T,
  { signal, onProgress }: PresignedOptions,
): Promise<T extends 'blob' ? Blob : ArrayBuffer> {
  type Body = T extends 'blob' ? Blob : ArrayBuffer;
  return new Promise<Body>((resolve, reject) => {
    if (signal?.aborted) return reject(DOWNLOAD_ABORTED);
    const xhr = new XMLHttpRequest();
    const onAbort = () => xhr.abort();
    const done = () => signal?.removeEventListener('abort', onAbort);
    xhr.open('GET', url);
    xhr.responseType = type;
    xhr.onprogress = (event) => {
      if (event.lengthComputable && event.total > 0) onProgress?.(event.loaded / event.total);
    };
    xhr.onload = () => {
      done();
      if (xhr.status === 200 || xhr.status === 204) resolve(xhr.response as Body);
      else reject(`${STORAGE_FAILED}${xhr.status}`);
    };
    xhr.onerror = () => {
      done();
      reject('Download error');
    };
    xhr.onabort = () => {
      done();
      reject(DOWNLOAD_ABORTED);
    };
    signal?.addEventListener('abort', onAbort, { once: true });
    xhr.send();
  });
}

/** Rejects with plain texts: the storage status, "Download error" or "Download aborted". */
export function getPresignedBlob(url: string, options: PresignedOptions = {}): Promise<Blob> {
  return presignedGet(url, 'blob', options);
}

/** The same transfer, answering the bytes: the download and the share open them without a Blob
 * read in between. */
export function getPresignedBytes(
  url: string,
  options: PresignedOptions = {},
): Promise<ArrayBuffer> {
  return presignedGet(url, 'arraybuffer', options);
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

function showDownloadFab(): void {
  document.getElementById('addnew_button')?.removeAttribute('extended');
  document.getElementById('open_upload_dialog')?.removeAttribute('extended');
  showElement('open_download_dialog');
  document.getElementById('open_download_dialog')?.setAttribute('extended', '');
  extendLater('open_download_dialog', 'addnew_button');
}

function setStopAllEnabled(enabled: boolean): void {
  const button = document.getElementById('stop_downloads') as HTMLButtonElement | null;
  if (button) button.disabled = !enabled;
}

function finishDownloadList(t: DownloadContext['t']): void {
  document.getElementById('open_download_dialog')?.removeAttribute('extended');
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
    // No reference to the sealed bytes outlives the opening, and the plain chunks are saved as
    // they are: a large file is held once sealed and once open, never joined into a third copy.
    const { chunks, decryptedFilename } = await openSealed(
      await getPresignedBytes(answer.url, {
        signal,
        onProgress: (f) => ring.setProgress(f),
      }).finally(() => ring.setProgress(null)),
      answer,
    );
    try {
      await saveToDevice(chunks, decryptedFilename || 'downloaded_file');
    } catch (error) {
      console.error('Failed to save file:', error);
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
    let sealed: ArrayBuffer;
    try {
      sealed = await getPresignedBytes(answer.url, { onProgress: (f) => ring.setProgress(f) });
    } catch (error) {
      displayMessage(failureText(error));
      return;
    } finally {
      ring.setProgress(null);
    }
    const { chunks, decryptedFilename } = await openSealed(sealed, answer);
    const decryptedBlob = new Blob(chunks);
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
