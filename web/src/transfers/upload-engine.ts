// The upload engine: files picked or dropped in the file manager become sealed vault files, one
// at a time, each under a fresh item key with an optional on-device preview and a name unique in
// its folder. Sealed sizes below 16 MiB go in one request; larger ones go multipart
// (./multipart.ts). The engine draws its progress as rows of the upload dialog and updates the
// listing in place. Everything runs on the page's event loop.
import { bufferToHex } from '../crypto/codecs';
import {
  cacheFolderFiles,
  clearGlobalSearchCache,
  getChatDb,
  type FileRecord,
} from '../crypto/chat-db';
import { requireFek } from '../crypto/keys';
import {
  decryptItemKey,
  encryptFile,
  encryptItemKey,
  encryptString,
  generateItemKey,
} from '../crypto/sealed';
import { VAULT_MULTIPART_INIT, VAULT_UPLOADS, vaultUploadCompleteUrl } from '../platform/api';
import { apiErrorMessage, apiFetch } from '../platform/client';
import { hideElement, showElement } from '../ui/dom-helpers';
import { displayMessage } from '../ui/toast';
import { ROOT_ID, rootRef, type DirectoryRef } from '../vault/records';
import { getUniqueName } from '../vault/unique-name';
import { extensionOf, fileCategory } from './categories';
import { resumeRowUpload, runMultipartUpload, settleItem } from './multipart';
import { planUpload } from './part-plan';
import { deleteInterruptedUpload } from './resume-store';
import { PREVIEW_SIZE, makeUploadPreview } from './previews';
import {
  combineSignals,
  presignedPut,
  putPresignedObject,
  UploadAbortedError,
  UploadPausedError,
} from '../vault/put-object';
import {
  createPauseButton,
  createProgressRing,
  createStopButton,
  createUploadRow,
  setRowEndIcon,
  setRowIconButton,
  setRowState,
  showRowDone,
  statusIcon,
  thumbnailImage,
  type ProgressRing,
  type RowState,
} from './upload-rows';

export { UploadAbortedError, UploadPausedError };

export const FEK_LOCKED_TEXT =
  'Your vault password is locked on this device. Please sign out and sign back in to unlock it.';

type ListUpdate = (update: (list: FileRecord[]) => FileRecord[]) => void;

export interface UploadState {
  setController(controller: AbortController): void;
  setIsUploading(uploading: boolean): void;
}

/** What the file manager hands the engine: its folder, its lists and its upload state. */
export interface UploadContext {
  t: (key: string, fallback: string) => string;
  currentDirectory: () => DirectoryRef;
  setCurrentDirectory: (ref: DirectoryRef) => void;
  getCurrentDirectoryFileList?: () => FileRecord[];
  fetchUserFileList: (ref?: DirectoryRef, force?: boolean) => Promise<void>;
  setFiles: ListUpdate;
  setFullFileList: ListUpdate;
  displayMessage: (text: string, success?: boolean) => void;
  uploadState: UploadState;
}

export interface UploadItem {
  file: File;
  row: HTMLElement;
  perFileStopController: AbortController;
  perFilePauseController: AbortController;
  state: RowState;
  /** The folder the file goes to ("/" for the root), kept for a later Resume. */
  parentFolderId: string;
}

export interface UploadOneOptions {
  file: File;
  row: HTMLElement;
  perFileStopController: AbortController;
  perFilePauseController: AbortController;
  stopAllSignal?: AbortSignal | null;
  parentFolderId: string;
  masterFileEncryptionKey: CryptoKey;
  folderEncryptionKey?: CryptoKey | null;
  currentDirectory: () => DirectoryRef;
  setCurrentDirectory: (ref: DirectoryRef) => void;
  getCurrentDirectoryFileList?: () => FileRecord[];
  setFiles: ListUpdate;
  setFullFileList: ListUpdate;
  onBatchFatal?: () => void;
  resumeFromExisting?: boolean;
}

/** The row clean-ups the multipart code runs before it throws. */
export interface RowCleanups {
  pause(): void;
  stop(text?: string): void;
  error(text?: string): void;
}

export const errorText = (error: unknown): string =>
  typeof error === 'string' ? error : error instanceof Error ? error.message : String(error);

// ---- the upload list and its buttons ----

export function showUploadDialog(): void {
  const list = document.getElementById('upload-list');
  if (list) list.style.display = '';
  const dialog = document.getElementById('upload-dialog') as HTMLDialogElement | null;
  if (dialog && !dialog.open) dialog.open = true;
}

export function hideUploadFabWhenIdle(): void {
  const busy = document.querySelector(
    '#upload-list [data-state="active"], #upload-list [data-state="paused"], #upload-list [data-state="pending"]',
  );
  if (!busy) hideElement('open_upload_dialog');
}

export function setStopAllEnabled(enabled: boolean): void {
  const button = document.getElementById('stop_uploads') as HTMLButtonElement | null;
  if (button) button.disabled = !enabled;
}

/** The entrances' hint: the upload button is extended for 3 s, then the add-new button again. */
export function extendUploadFab(): void {
  document.getElementById('addnew_button')?.removeAttribute('extended');
  document.getElementById('open_download_dialog')?.removeAttribute('extended');
  showElement('open_upload_dialog');
  const fab = document.getElementById('open_upload_dialog');
  fab?.setAttribute('extended', '');
  setTimeout(() => {
    if (fab?.hasAttribute('extended')) {
      fab.removeAttribute('extended');
      document.getElementById('addnew_button')?.setAttribute('extended', '');
    }
  }, 3000);
}

function placeRow(row: HTMLElement): void {
  document.getElementById('upload-list')?.prepend(row);
}

export function removeRowButtons(row: HTMLElement): void {
  row
    .querySelectorAll(':scope > [data-row-action="pause"], :scope > [data-row-action="stop"]')
    .forEach((b) => b.remove());
}

export function rowCleanups(row: HTMLElement): RowCleanups {
  return {
    pause: () => row.querySelector(':scope > [data-row-action="pause"]')?.remove(),
    stop: (text) => {
      removeRowButtons(row);
      setRowEndIcon(row, statusIcon('cancel'));
      displayMessage(text || 'Upload aborted');
    },
    error: (text) => {
      removeRowButtons(row);
      setRowEndIcon(row, statusIcon('error'));
      if (text) displayMessage(text);
    },
  };
}

/** Ring, Stop and Pause for a file that starts moving. */
export function armRow(
  row: HTMLElement,
  stop: AbortController,
  pause: AbortController,
): ProgressRing {
  const ring = createProgressRing();
  setRowEndIcon(row, ring);
  setRowIconButton(
    row,
    createStopButton(() => stop.abort('Upload stopped')),
  );
  row.querySelector(':scope > [data-row-action="pause"]')?.remove();
  row
    .querySelector(':scope > [slot="icon"]')
    ?.after(createPauseButton(() => pause.abort('Upload paused')));
  return ring;
}

function cancelItem(item: UploadItem): void {
  item.state = 'cancelled';
  setRowState(item.row, 'cancelled');
  setRowIconButton(item.row, null);
  setRowEndIcon(item.row, statusIcon('cancel'));
}

// ---- the batch ----

async function folderKeyFor(directory: DirectoryRef, fek: CryptoKey): Promise<CryptoKey | null> {
  if (directory.FolderId === ROOT_ID) return null;
  const sealed = directory.folderEncryptedFileKey;
  const iv = directory.folderEncryptedFileKeySalt;
  // Nothing uses the folder's key for a file upload, so a folder without a readable one (the
  // plain-named folders of the backup) still takes uploads.
  if (!sealed || !iv) return null;
  try {
    return await decryptItemKey(fek, hexBytes(sealed), hexBytes(iv));
  } catch (error) {
    console.warn('Failed to decrypt folder encryption key:', error);
    return null;
  }
}

function hexBytes(hex: string): Uint8Array<ArrayBuffer> {
  const out = new Uint8Array(hex.length >> 1);
  for (let i = 0; i < out.length; i++) out[i] = parseInt(hex.slice(2 * i, 2 * i + 2), 16);
  return out;
}

export async function uploadFiles(
  files: FileList | readonly File[],
  ctx: UploadContext,
): Promise<void> {
  const list = Array.from(files as ArrayLike<File>);
  setStopAllEnabled(true);
  ctx.uploadState.setIsUploading(true);
  showElement('open_upload_dialog');
  showUploadDialog();
  let fek: CryptoKey;
  try {
    fek = await requireFek();
  } catch {
    console.error('upload: master FEK unavailable');
    ctx.displayMessage(FEK_LOCKED_TEXT);
    ctx.uploadState.setIsUploading(false);
    return;
  }
  const directory = ctx.currentDirectory();
  const parentFolderId = directory.FolderId;
  const folderEncryptionKey = await folderKeyFor(directory, fek);

  const items: UploadItem[] = list.map((file) => {
    const row = createUploadRow(file, false, 1);
    const item: UploadItem = {
      file,
      row,
      perFileStopController: new AbortController(),
      perFilePauseController: new AbortController(),
      state: 'pending',
      parentFolderId,
    };
    setRowEndIcon(row, statusIcon('pending'));
    setRowState(row, 'pending');
    setRowIconButton(
      row,
      createStopButton(() => {
        if (item.state !== 'pending') return;
        cancelItem(item);
        hideUploadFabWhenIdle();
      }),
    );
    placeRow(row);
    return item;
  });

  let stopAll = new AbortController();
  ctx.uploadState.setController(stopAll);
  const onBatchFatal = () => {
    for (const other of items) if (other.state === 'pending') cancelItem(other);
    ctx.setCurrentDirectory(rootRef());
    void ctx.fetchUserFileList(rootRef(), true);
  };

  for (const item of items) {
    if (item.state === 'cancelled') continue;
    if (stopAll.signal.aborted) {
      cancelItem(item);
      continue;
    }
    item.state = 'active';
    setRowState(item.row, 'active');
    stopAll = new AbortController();
    ctx.uploadState.setController(stopAll);
    await settleItem(item, ctx, () =>
      uploadOneFile({
        file: item.file,
        row: item.row,
        perFileStopController: item.perFileStopController,
        perFilePauseController: item.perFilePauseController,
        stopAllSignal: stopAll.signal,
        parentFolderId,
        masterFileEncryptionKey: fek,
        folderEncryptionKey,
        currentDirectory: ctx.currentDirectory,
        setCurrentDirectory: ctx.setCurrentDirectory,
        ...(ctx.getCurrentDirectoryFileList
          ? { getCurrentDirectoryFileList: ctx.getCurrentDirectoryFileList }
          : {}),
        setFiles: ctx.setFiles,
        setFullFileList: ctx.setFullFileList,
        onBatchFatal,
      }),
    );
  }

  setStopAllEnabled(false);
  const dialog = document.getElementById('upload-dialog') as
    (HTMLDialogElement & { description?: string }) | null;
  if (dialog) dialog.description = ctx.t('uploaded_files', 'Uploaded files');
  document.getElementById('open_upload_dialog')?.removeAttribute('extended');
  ctx.uploadState.setIsUploading(false);
  document.getElementById('addnew_button')?.setAttribute('extended', '');
  hideUploadFabWhenIdle();
}

// ---- one file ----

export async function readJson(response: Response): Promise<Record<string, unknown> | undefined> {
  try {
    const value: unknown = await response.json();
    return value !== null && typeof value === 'object'
      ? (value as Record<string, unknown>)
      : undefined;
  } catch {
    return undefined;
  }
}

async function initFailure(response: Response, o: UploadOneOptions, name: string): Promise<never> {
  const status = response.status;
  const answer = await readJson(response);
  const message = apiErrorMessage(answer, '');
  const error = answer?.error;
  const code =
    error !== null && typeof error === 'object'
      ? (error as Record<string, unknown>).code
      : undefined;
  if (status === 507 || code === 'quota_exceeded') {
    displayMessage(message || 'Storage limit reached.');
    o.onBatchFatal?.();
    throw new Error(`Upload init failed: ${status}`);
  }
  if (status === 400 || status === 404) {
    displayMessage(`Upload failed. ${message}`);
    o.onBatchFatal?.();
    throw new Error(`Upload init failed: ${status}`);
  }
  displayMessage(`Failed to upload ${name}. Status Code: ${status}`);
  throw new Error(`init status ${status}`);
}

export async function logCompleteFailure(
  response: Response,
  uploadId: string,
  name: string,
): Promise<void> {
  let body: unknown;
  try {
    body = await response.json();
  } catch {
    body = { error: 'Failed to parse confirmation error' };
  }
  console.error(`Confirmation failed for ${uploadId} (${name}). Status: ${response.status}`, body);
}

/** The listing record of a stored file, put in front of the shown lists (once) and the cache. */
export async function insertUploadedRecord(
  o: Pick<UploadOneOptions, 'currentDirectory' | 'setFiles' | 'setFullFileList'>,
  record: FileRecord,
  updateCache: boolean,
): Promise<void> {
  if (o.currentDirectory().FolderId !== record.FileLocation) return;
  const add = (list: FileRecord[]) =>
    list.some((r) => r.FileId === record.FileId) ? list : [record, ...list];
  o.setFiles(add);
  o.setFullFileList(add);
  if (!updateCache) return;
  const db = getChatDb();
  if (!db || !db.isOpen()) return;
  try {
    const entry = await db.folderCache.get(record.FileLocation);
    if (entry && !entry.files.some((r) => r.FileId === record.FileId)) {
      await cacheFolderFiles(record.FileLocation, [record], entry.nextCursor);
    }
  } catch (error) {
    console.error('Error caching uploaded file:', error);
  }
}

export async function uploadOneFile(o: UploadOneOptions): Promise<void> {
  const { row } = o;
  const signal = combineSignals([
    o.stopAllSignal,
    o.perFileStopController.signal,
    o.perFilePauseController.signal,
  ]);
  const ring = armRow(row, o.perFileStopController, o.perFilePauseController);
  const uploaderId = localStorage.getItem('username');
  const paused = () => o.perFilePauseController.signal.aborted;
  const stopped = () => o.perFileStopController.signal.aborted || !!o.stopAllSignal?.aborted;
  const cleanups = rowCleanups(row);
  try {
    if (o.resumeFromExisting) {
      await resumeRowUpload(o, signal, ring, cleanups);
      return;
    }
    await newUpload(o, signal, ring, cleanups, uploaderId);
  } catch (error) {
    if (error instanceof UploadPausedError || error instanceof UploadAbortedError) throw error;
    if (paused()) {
      cleanups.pause();
      throw new UploadPausedError();
    }
    if (stopped()) {
      cleanups.stop('Upload aborted');
      throw new UploadAbortedError();
    }
    const text = errorText(error);
    cleanups.error(text);
    throw error instanceof Error ? error : new Error(text);
  }
}

async function newUpload(
  o: UploadOneOptions,
  signal: AbortSignal,
  ring: ProgressRing,
  cleanups: RowCleanups,
  uploaderId: string | null,
) {
  const { file, row } = o;
  const createdAt = new Date().toISOString();
  const itemKey = await generateItemKey();
  const extension = extensionOf(file.name);

  const preview = await makeUploadPreview(file, extension);
  let metadata: string | undefined;
  let encryptedMetadata: string | null = null;
  if (preview) {
    metadata = JSON.stringify({ previewWidth: PREVIEW_SIZE, previewHeight: PREVIEW_SIZE, preview });
    row.querySelector(':scope > [data-thumb]')?.replaceWith(thumbnailImage(preview));
    encryptedMetadata = await encryptString(metadata, itemKey);
  }

  const name = await getUniqueName(file.name, false, o.getCurrentDirectoryFileList?.() ?? []);
  const fileNameCiphertext = await encryptString(name, itemKey);
  const wrapped = await encryptItemKey(o.masterFileEncryptionKey, itemKey);
  const encryptedFileKey = bufferToHex(wrapped.sealed);
  const encryptedFileKeySalt = bufferToHex(wrapped.iv);

  const plan = planUpload(file.size);
  const parent = o.parentFolderId === ROOT_ID ? '' : o.parentFolderId;
  const init = await apiFetch(plan.multipart ? VAULT_MULTIPART_INIT : VAULT_UPLOADS, {
    method: 'POST',
    json: plan.multipart
      ? { file_size: plan.sealedSize, parent_folder_id: parent, part_count: plan.partCount }
      : { file_size: plan.sealedSize, parent_folder_id: parent },
    signal,
  });
  if (!init.ok) await initFailure(init, o, file.name);
  const answer = (await readJson(init)) ?? {};
  const uploadId = String(answer.upload_id ?? '');
  const tempKey = String(answer.temp_key ?? '');
  row.dataset.finalFileId = uploadId;
  const fileType = fileCategory(file);

  let fileId: string;
  if (plan.multipart) {
    fileId = await runMultipartUpload({
      file,
      row,
      ring,
      itemKey,
      answer,
      signal,
      pauseController: o.perFilePauseController,
      stopped: () => o.perFileStopController.signal.aborted || !!o.stopAllSignal?.aborted,
      cleanups,
      name,
      plan,
      parentFolderId: o.parentFolderId,
      commitPayload: {
        temporaryKey: tempKey,
        finalFileId: uploadId,
        uploaderId,
        parentFolderId: o.parentFolderId,
        filename: fileNameCiphertext,
        fileSize: plan.sealedSize,
        createdAt,
        encryptedFileKey,
        encryptedFileKeySalt,
        encrypted_metadata: encryptedMetadata,
        fileType,
        ...folderKeyFields(o.currentDirectory()),
      },
    });
  } else {
    const sealed = await encryptFile(file, itemKey);
    await putPresignedObject(String(answer.presigned_url ?? ''), sealed, {
      signal,
      onProgress: (fraction) => (ring.value = fraction),
    });
    // Once the bytes are stored, Pause and Stop no longer apply: cutting the complete request
    // short could leave a stored file shown as paused, and its resume would store it twice.
    removeRowButtons(row);
    const complete = await apiFetch(vaultUploadCompleteUrl(uploadId), {
      method: 'POST',
      json: {
        upload_id: uploadId,
        temp_key: tempKey,
        file_name_ciphertext: fileNameCiphertext,
        file_size: plan.sealedSize,
        encrypted_file_key: encryptedFileKey,
        encrypted_file_key_salt: encryptedFileKeySalt,
        file_type: fileType,
        parent_folder_id: parent,
      },
    });
    if (!complete.ok) {
      await logCompleteFailure(complete, uploadId, name);
      displayMessage(`Failed to upload ${file.name}`);
      throw new Error('commit failed');
    }
    const done = await readJson(complete);
    fileId = typeof done?.file_id === 'string' && done.file_id ? done.file_id : uploadId;
  }

  if (plan.multipart) {
    await deleteInterruptedUpload(uploadId);
  }
  await clearGlobalSearchCache().catch(() => undefined);
  removeRowButtons(row);
  showRowDone(row);
  const now = new Date().toISOString();
  const record: FileRecord = {
    FileId: fileId,
    Filename: name,
    UploadTimestamp: createdAt,
    LastModified: now,
    FileLocation: o.parentFolderId,
    FileSize: plan.sealedSize,
    IsFolder: false,
    FileType: fileType,
    ...(metadata !== undefined ? { Metadata: metadata } : {}),
    encryptedFileKey,
    encryptedFileKeySalt,
    EncryptedMetadata: encryptedMetadata,
    deletionStatus: 'active',
  };
  await insertUploadedRecord(o, record, true);
}

function folderKeyFields(directory: DirectoryRef): {
  encryptedParentFolderKey?: string;
  encryptedParentFolderKeySalt?: string;
} {
  const key = directory.folderEncryptedFileKey;
  const salt = directory.folderEncryptedFileKeySalt;
  return key && salt ? { encryptedParentFolderKey: key, encryptedParentFolderKeySalt: salt } : {};
}

// ---- the ready-blob upload other features call ----

export interface SingleUploadTexts {
  init: (status: number) => string;
  storage: (status: number) => string;
  network: string;
  complete: (status: number) => string;
  /** The document editor's storage failures are plain texts; every other caller's are errors. */
  plainStorageTexts?: boolean;
  /** Without a file_id the answer's pk names the new file (the document studio's saves). */
  idFromPk?: boolean;
}

/** One-request upload of a ready blob, whatever its size; answers the new file's id or null. */
export async function uploadSingleEncrypted(
  blob: Blob,
  plainName: string,
  targetFolderId: string,
  fileType: string,
  texts: SingleUploadTexts,
): Promise<string | null> {
  const fek = await requireFek();
  const itemKey = await generateItemKey();
  const sealed = await encryptFile(blob, itemKey);
  const fileNameCiphertext = await encryptString(plainName, itemKey);
  const wrapped = await encryptItemKey(fek, itemKey);
  const parent = targetFolderId === ROOT_ID ? '' : targetFolderId;
  const init = await apiFetch(VAULT_UPLOADS, {
    method: 'POST',
    json: { file_size: sealed.size, parent_folder_id: parent },
  });
  if (!init.ok) {
    await init.text().catch(() => '');
    throw new Error(texts.init(init.status));
  }
  const answer = (await readJson(init)) ?? {};
  const uploadId = String(answer.upload_id ?? '');
  try {
    await presignedPut(
      String(answer.presigned_url ?? ''),
      sealed,
      'application/octet-stream',
      {},
      {
        status: texts.storage,
        network: texts.network,
      },
    );
  } catch (text) {
    throw texts.plainStorageTexts ? text : new Error(errorText(text));
  }
  const complete = await apiFetch(vaultUploadCompleteUrl(uploadId), {
    method: 'POST',
    json: {
      upload_id: uploadId,
      temp_key: answer.temp_key,
      file_name_ciphertext: fileNameCiphertext,
      file_size: sealed.size,
      encrypted_file_key: bufferToHex(wrapped.sealed),
      encrypted_file_key_salt: bufferToHex(wrapped.iv),
      file_type: fileType,
      parent_folder_id: parent,
    },
  });
  if (!complete.ok) {
    await complete.text().catch(() => '');
    throw new Error(texts.complete(complete.status));
  }
  const done = await readJson(complete);
  if (typeof done?.file_id === 'string' && done.file_id) return done.file_id;
  const pk = done?.pk;
  return texts.idFromPk && (typeof pk === 'string' || typeof pk === 'number') && pk !== ''
    ? String(pk)
    : null;
}
