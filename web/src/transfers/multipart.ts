// Multipart uploads and their resume: one part per sealed chunk, each PUT straight to its own
// presigned URL, then one complete request naming every part by number and ETag. While an upload
// runs, a resume record describes it; after a pause, a reload or a restart of the client it
// continues from the paused row or from the resume dialog, where the user picks the same file
// again (checked by size, time and a fingerprint of its first 64 KiB).
import type { CommitPayload, CompletedPart, InterruptedUpload } from '../crypto/chat-db';
import { decryptString } from '../crypto/sealed';
import { requireFek } from '../crypto/keys';
import {
  VAULT_MULTIPART_ABORT,
  VAULT_MULTIPART_COMPLETE,
  VAULT_MULTIPART_PARTS,
  VAULT_MULTIPART_REFRESH_URLS,
} from '../platform/api';
import { apiFetch } from '../platform/client';
import { formatBytes } from '../ui/format-bytes';
import { createDialogButton, openDialog } from '../ui/open-dialog';
import { displayMessage, showActionToast } from '../ui/toast';
import { ROOT_ID } from '../vault/records';
import { commitParts, partUrlMap, uploadParts, type UploadPlan } from './part-plan';
import { UploadAbortedError, UploadPausedError } from '../vault/put-object';
import {
  deleteInterruptedUpload,
  exportRawItemKey,
  fileFingerprint,
  getInterruptedUpload,
  importRawItemKey,
  listInterruptedUploads,
  markUploadPaused,
  matchesInterruptedUpload,
  persistInterruptedUpload,
  refreshInterruptedCount,
} from './resume-store';
import {
  armRow,
  errorText,
  hideUploadFabWhenIdle,
  insertUploadedRecord,
  logCompleteFailure,
  readJson,
  removeRowButtons,
  rowCleanups,
  setStopAllEnabled,
  showUploadDialog,
  uploadOneFile,
  type RowCleanups,
  type UploadContext,
  type UploadItem,
  type UploadOneOptions,
} from './upload-engine';
import {
  createResumeButton,
  createUploadRow,
  setRowEndIcon,
  setRowIconButton,
  setRowState,
  showRowDone,
  statusIcon,
  type ProgressRing,
} from './upload-rows';
import { showElement } from '../ui/dom-helpers';
import { combineSignals } from '../vault/put-object';

export const ALREADY_RUNNING_TEXT = 'This upload is already running.';
export const UPLOAD_GONE = 'UPLOAD_GONE';
const EXPIRED_TEXT = 'This upload has expired on the server; please start a new upload.';

// Uploads of this page that are moving now, by their id: a second resume of one of them would
// send its parts twice and race it to the complete request.
const running = new Set<string>();

export const isUploadRunning = (finalFileId: string) => running.has(finalFileId);

async function drain(response: Response): Promise<void> {
  await response.text().catch(() => '');
}

export function abortMultipartUpload(
  uploadId: string | undefined,
  temporaryKey: string | undefined,
): void {
  if (!uploadId || !temporaryKey) return;
  void apiFetch(VAULT_MULTIPART_ABORT, {
    method: 'POST',
    json: { upload_id: uploadId, temp_key: temporaryKey },
  })
    .then(drain)
    .catch(() => undefined);
}

export async function listUploadedParts(
  uploadId: string,
  temporaryKey: string,
  signal?: AbortSignal,
): Promise<{ partNumber: number; etag: string; size: number }[] | null> {
  try {
    const query = new URLSearchParams({ upload_id: uploadId, temp_key: temporaryKey });
    const response = await apiFetch(`${VAULT_MULTIPART_PARTS}?${query}`, {
      method: 'GET',
      ...(signal ? { signal } : {}),
    });
    const answer = await readJson(response);
    if (!response.ok || !answer || !Array.isArray(answer.parts)) return null;
    return (answer.parts as Record<string, unknown>[]).map((p) => ({
      partNumber: Number(p.part_number ?? p.partNumber),
      etag: String(p.etag ?? p.ETag ?? '')
        .replace(/^"/, '')
        .replace(/"$/, ''),
      size: Number(p.size ?? p.Size),
    }));
  } catch {
    return null;
  }
}

export async function refreshPartUrls(
  uploadId: string,
  temporaryKey: string,
  partNumbers: number[],
  signal?: AbortSignal,
): Promise<Map<number, string>> {
  const response = await apiFetch(VAULT_MULTIPART_REFRESH_URLS, {
    method: 'POST',
    json: { upload_id: uploadId, temp_key: temporaryKey, part_numbers: partNumbers },
    ...(signal ? { signal } : {}),
  });
  const answer = await readJson(response);
  if (response.status === 410) throw Object.assign(new Error(UPLOAD_GONE), { code: UPLOAD_GONE });
  if (!response.ok) throw new Error(`Failed to refresh presigned URLs (HTTP ${response.status})`);
  return partUrlMap(answer?.parts);
}

interface FirstRun {
  file: File;
  row: HTMLElement;
  ring: ProgressRing;
  itemKey: CryptoKey;
  answer: Record<string, unknown>;
  signal: AbortSignal;
  pauseController: AbortController;
  stopped: () => boolean;
  cleanups: RowCleanups;
  name: string;
  plan: UploadPlan;
  parentFolderId: string;
  commitPayload: CommitPayload;
}

function completeBody(
  record: Pick<InterruptedUpload, 'uploadId' | 'temporaryKey'>,
  parts: CompletedPart[],
  p: Partial<CommitPayload>,
  fallbackSize: number,
  fallbackParent: string,
) {
  const parent = p.parentFolderId ?? fallbackParent;
  return {
    upload_id: record.uploadId,
    temp_key: record.temporaryKey,
    parts: commitParts(parts),
    file_size: p.fileSize ?? fallbackSize,
    file_name_ciphertext: p.filename ?? '',
    file_type: p.fileType ?? 'application/octet-stream',
    encrypted_file_key: p.encryptedFileKey ?? '',
    encrypted_file_key_salt: p.encryptedFileKeySalt ?? '',
    parent_folder_id: parent === ROOT_ID ? '' : parent,
  };
}

/** The first run of a multipart upload, after its init answer; answers the new file's id. */
export async function runMultipartUpload(r: FirstRun): Promise<string> {
  const uploadId = r.commitPayload.finalFileId;
  const tempKey = r.commitPayload.temporaryKey;
  running.add(uploadId);
  try {
    await persistInterruptedUpload({
      finalFileId: uploadId,
      uploadId,
      temporaryKey: tempKey,
      parentFolderId: r.parentFolderId,
      sourceName: r.file.name,
      sourceSize: r.file.size,
      sourceType: r.file.type || '',
      sourceLastModified: r.file.lastModified || 0,
      sourceFingerprintHex: await fileFingerprint(r.file),
      totalParts: r.plan.partCount,
      encryptedSize: r.plan.sealedSize,
      completedParts: [],
      fileKeyRawHex: await exportRawItemKey(r.itemKey),
      commitPayload: r.commitPayload,
    });
    const completed: CompletedPart[] = [];
    let response: Response;
    try {
      await uploadParts(
        r.file,
        r.itemKey,
        r.plan.partCount,
        partUrlMap(r.answer.parts),
        completed,
        uploadId,
        r.signal,
        (v) => (r.ring.value = v),
      );
      // Every part is stored: from here on Pause and Stop no longer apply, so a completed file
      // is never left behind as a paused or interrupted upload.
      removeRowButtons(r.row);
      response = await apiFetch(VAULT_MULTIPART_COMPLETE, {
        method: 'POST',
        json: completeBody(
          { uploadId, temporaryKey: tempKey },
          completed,
          r.commitPayload,
          r.plan.sealedSize,
          r.parentFolderId,
        ),
      });
    } catch (error) {
      if (r.pauseController.signal.aborted) {
        await markUploadPaused(uploadId);
        r.cleanups.pause();
        throw new UploadPausedError();
      }
      abortMultipartUpload(uploadId, tempKey);
      await deleteInterruptedUpload(uploadId);
      if (r.stopped()) {
        r.cleanups.stop(
          errorText(error) === 'Upload stopped'
            ? 'Upload aborted'
            : errorText(error) || 'Upload aborted',
        );
        throw new UploadAbortedError();
      }
      r.cleanups.error(errorText(error));
      throw error instanceof Error ? error : new Error(errorText(error));
    }
    if (!response.ok) {
      await logCompleteFailure(response, uploadId, r.name);
      abortMultipartUpload(uploadId, tempKey);
      await deleteInterruptedUpload(uploadId);
      displayMessage(`Failed to upload ${r.file.name}`);
      throw new Error('commit failed');
    }
    const done = await readJson(response);
    return typeof done?.file_id === 'string' && done.file_id ? done.file_id : uploadId;
  } finally {
    running.delete(uploadId);
  }
}

export interface ResumeOptions {
  file: File;
  row: HTMLElement;
  record: InterruptedUpload;
  signal: AbortSignal;
  pauseController: AbortController;
  onProgress: (fraction: number) => void;
  currentDirectory: UploadOneOptions['currentDirectory'];
  setCurrentDirectory: UploadOneOptions['setCurrentDirectory'];
  setFiles: UploadOneOptions['setFiles'];
  setFullFileList: UploadOneOptions['setFullFileList'];
  onPause: () => void;
  onStop: (text?: string) => void;
  onError: (text?: string) => void;
}

export async function resumeMultipartUpload(o: ResumeOptions): Promise<void> {
  const { record } = o;
  const id = record.finalFileId;
  if (running.has(id)) throw new Error(ALREADY_RUNNING_TEXT);
  running.add(id);
  try {
    await resumeClaimed(o);
  } finally {
    running.delete(id);
  }
}

async function resumeClaimed(o: ResumeOptions): Promise<void> {
  const { record } = o;
  const known0 = Array.isArray(record.completedParts) ? record.completedParts : [];
  console.log(
    '[resume] starting',
    record.finalFileId,
    record.uploadId,
    record.totalParts,
    known0.length,
  );
  const itemKey = await importRawItemKey(record.fileKeyRawHex);
  const server = await listUploadedParts(record.uploadId, record.temporaryKey, o.signal);
  console.log('[resume] server parts =', server ? server.length : 'null');
  const known: CompletedPart[] = (server && server.length > 0 ? server : known0).map((p) => ({
    partNumber: p.partNumber,
    etag: p.etag,
  }));
  const have = new Set(known.map((p) => p.partNumber));
  const missing = Array.from({ length: record.totalParts }, (_, i) => i + 1).filter(
    (n) => !have.has(n),
  );
  let urls = new Map<number, string>();
  if (missing.length > 0) {
    console.log(
      `[resume] refreshing ${missing.length} presigned URL(s) (parts ${missing[0]}..${missing[missing.length - 1]})`,
    );
    try {
      urls = await refreshPartUrls(record.uploadId, record.temporaryKey, missing, o.signal);
    } catch (error) {
      if (error instanceof Error && error.message === UPLOAD_GONE) {
        await deleteInterruptedUpload(record.finalFileId);
        o.onError(EXPIRED_TEXT);
        throw new Error(EXPIRED_TEXT);
      }
      console.error('[resume] refreshPresignedUrls failed', error);
      if (o.pauseController.signal.aborted) {
        await markUploadPaused(record.finalFileId);
        o.onPause();
        throw new UploadPausedError();
      }
      throw error;
    }
    console.log(`[resume] got ${urls.size} fresh URL(s)`);
  } else {
    console.log('[resume] all parts already on server; proceeding to complete');
  }

  try {
    await uploadParts(
      o.file,
      itemKey,
      record.totalParts,
      urls,
      known,
      record.finalFileId,
      o.signal,
      o.onProgress,
    );
  } catch (error) {
    if (o.pauseController.signal.aborted) {
      await markUploadPaused(record.finalFileId);
      o.onPause();
      throw new UploadPausedError();
    }
    if (o.signal.aborted) {
      abortMultipartUpload(record.uploadId, record.temporaryKey);
      await deleteInterruptedUpload(record.finalFileId);
      o.onStop(errorText(error) === 'Upload stopped' ? 'Upload aborted' : errorText(error));
      throw new UploadAbortedError();
    }
    o.onError(errorText(error));
    throw error instanceof Error ? error : new Error(errorText(error));
  }

  const payload: Partial<CommitPayload> = record.commitPayload ?? {};
  removeRowButtons(o.row);
  const response = await apiFetch(VAULT_MULTIPART_COMPLETE, {
    method: 'POST',
    json: completeBody(record, known, payload, record.encryptedSize, record.parentFolderId),
  });
  if (!response.ok) {
    await logCompleteFailure(response, record.uploadId, record.sourceName);
    abortMultipartUpload(record.uploadId, record.temporaryKey);
    await deleteInterruptedUpload(record.finalFileId);
    o.onError(`Failed to finalize ${record.sourceName}`);
    throw new Error('complete failed');
  }
  await drain(response);
  await deleteInterruptedUpload(record.finalFileId);
  showRowDone(o.row);
  // The file was stored under the unique name chosen when it started, which the record keeps
  // sealed under the item key; the picked file's own name may differ from it.
  let name = record.sourceName;
  if (payload.filename)
    name = await decryptString(payload.filename, itemKey).catch(() => record.sourceName);
  await insertUploadedRecord(
    o,
    {
      FileId: record.finalFileId,
      Filename: name,
      UploadTimestamp: payload.createdAt ?? new Date(record.createdAt).toISOString(),
      LastModified: new Date().toISOString(),
      FileLocation: record.parentFolderId,
      FileSize: record.encryptedSize,
      IsFolder: false,
      FileType: payload.fileType ?? 'generic',
      encryptedFileKey: payload.encryptedFileKey ?? null,
      encryptedFileKeySalt: payload.encryptedFileKeySalt ?? null,
      EncryptedMetadata: payload.encrypted_metadata ?? null,
      deletionStatus: 'active',
    },
    false,
  );
}

/** `uploadOneFile`'s continuation of a paused row's multipart upload. */
export async function resumeRowUpload(
  o: UploadOneOptions,
  signal: AbortSignal,
  ring: ProgressRing,
  cleanups: RowCleanups,
): Promise<void> {
  const id = o.row.dataset.finalFileId;
  const record = id ? await getInterruptedUpload(id) : undefined;
  if (!record) throw new Error('No persisted upload record to resume.');
  await resumeMultipartUpload({
    file: o.file,
    row: o.row,
    record,
    signal,
    pauseController: o.perFilePauseController,
    onProgress: (v) => (ring.value = v),
    currentDirectory: o.currentDirectory,
    setCurrentDirectory: o.setCurrentDirectory,
    setFiles: o.setFiles,
    setFullFileList: o.setFullFileList,
    onPause: cleanups.pause,
    onStop: cleanups.stop,
    onError: cleanups.error,
  });
}

/** The Resume button of a paused row. */
export function attachResumeButton(item: UploadItem, ctx: UploadContext): void {
  setRowEndIcon(item.row, statusIcon('paused'));
  setRowIconButton(
    item.row,
    createResumeButton(() => {
      if (item.state !== 'paused') return;
      const id = item.row.dataset.finalFileId;
      if (id && running.has(id)) {
        displayMessage(ALREADY_RUNNING_TEXT);
        return;
      }
      item.state = 'active';
      setRowState(item.row, 'active');
      void resumeItem(item, ctx, id);
    }),
  );
}

async function resumeItem(
  item: UploadItem,
  ctx: UploadContext,
  id: string | undefined,
): Promise<void> {
  showElement('open_upload_dialog');
  showUploadDialog();
  item.perFilePauseController = new AbortController();
  const stopAll = new AbortController();
  ctx.uploadState.setController(stopAll);
  await settleItem(item, ctx, async () => {
    const fek = await requireFek();
    // Only a multipart upload keeps a record to continue from; anything else (a one-request
    // upload, or one paused before the service answered) starts again from the beginning.
    const record = id ? await getInterruptedUpload(id) : undefined;
    if (!record) delete item.row.dataset.finalFileId;
    await uploadOneFile({
      file: item.file,
      row: item.row,
      perFileStopController: item.perFileStopController,
      perFilePauseController: item.perFilePauseController,
      stopAllSignal: stopAll.signal,
      parentFolderId: item.parentFolderId,
      masterFileEncryptionKey: fek,
      currentDirectory: ctx.currentDirectory,
      setCurrentDirectory: ctx.setCurrentDirectory,
      ...(ctx.getCurrentDirectoryFileList && !record
        ? { getCurrentDirectoryFileList: ctx.getCurrentDirectoryFileList }
        : {}),
      setFiles: ctx.setFiles,
      setFullFileList: ctx.setFullFileList,
      resumeFromExisting: !!record,
    });
  });
  hideUploadFabWhenIdle();
}

/** Runs one file of an upload list and sets its item and row by the outcome. */
export async function settleItem(
  item: UploadItem,
  ctx: UploadContext,
  run: () => Promise<void>,
): Promise<void> {
  try {
    await run();
    item.state = 'complete';
  } catch (error) {
    if (error instanceof UploadPausedError) {
      item.state = 'paused';
      setRowState(item.row, 'paused');
      attachResumeButton(item, ctx);
    } else {
      item.state = error instanceof UploadAbortedError ? 'cancelled' : 'error';
    }
  }
  setRowState(item.row, item.state);
}

/** Continues a recorded upload with a file the user picked again (already checked to match). */
export async function resumeFromPickedFile(
  record: InterruptedUpload,
  file: File,
  ctx: UploadContext,
): Promise<void> {
  setStopAllEnabled(true);
  ctx.uploadState.setIsUploading(true);
  showElement('open_upload_dialog');
  showUploadDialog();
  try {
    await requireFek();
  } catch {
    displayMessage('Please sign in again to resume this upload.');
    ctx.uploadState.setIsUploading(false);
    return;
  }
  const row = createUploadRow({ name: record.sourceName }, false, 1);
  row.dataset.finalFileId = record.finalFileId;
  setRowState(row, 'active');
  const stop = new AbortController();
  const pause = new AbortController();
  const ring = armRow(row, stop, pause);
  document.getElementById('upload-list')?.prepend(row);
  const stopAll = new AbortController();
  ctx.uploadState.setController(stopAll);
  const signal = combineSignals([stopAll.signal, stop.signal, pause.signal]);
  const cleanups = rowCleanups(row);
  try {
    await resumeMultipartUpload({
      file,
      row,
      record,
      signal,
      pauseController: pause,
      onProgress: (v) => (ring.value = v),
      currentDirectory: ctx.currentDirectory,
      setCurrentDirectory: ctx.setCurrentDirectory,
      setFiles: ctx.setFiles,
      setFullFileList: ctx.setFullFileList,
      onPause: cleanups.pause,
      onStop: cleanups.stop,
      onError: cleanups.error,
    });
    setRowState(row, 'complete');
  } catch (error) {
    if (error instanceof UploadPausedError) {
      setRowState(row, 'paused');
      const item: UploadItem = {
        file,
        row,
        perFileStopController: stop,
        perFilePauseController: pause,
        state: 'paused',
        parentFolderId: record.parentFolderId,
      };
      attachResumeButton(item, { ...ctx, getCurrentDirectoryFileList: () => [] });
    } else if (error instanceof UploadAbortedError) {
      setRowState(row, 'cancelled');
    } else {
      setRowState(row, 'error');
      console.error('Resume failed:', error);
    }
  }
  ctx.uploadState.setIsUploading(false);
  setStopAllEnabled(false);
  hideUploadFabWhenIdle();
}

// ---- the resume prompt and dialog ----

let uploadContext: UploadContext | null = null;
let fabHandler: ((event: Event) => void) | null = null;

export function relabelUploadFab(records: InterruptedUpload[]): void {
  const fab = document.getElementById('open_upload_dialog');
  if (!fab) return;
  fab.classList.add('show');
  fab.style.display = 'inline-flex';
  fab.dataset.resumePending = String(records.length);
  const label = fab.querySelector('.fab-label');
  if (label) {
    if (fab.dataset.originalLabel === undefined)
      fab.dataset.originalLabel = label.textContent ?? '';
    label.textContent = `Resume (${records.length})`;
  }
  fab.setAttribute('extended', '');
  if (fabHandler) fab.removeEventListener('click', fabHandler, true);
  fabHandler = (event) => {
    event.stopImmediatePropagation();
    event.preventDefault();
    showResumeDialog(records);
  };
  fab.addEventListener('click', fabHandler, true);
}

export function restoreUploadFab(): void {
  const fab = document.getElementById('open_upload_dialog');
  if (!fab) return;
  if (fabHandler) fab.removeEventListener('click', fabHandler, true);
  fabHandler = null;
  delete fab.dataset.resumePending;
  const label = fab.querySelector('.fab-label');
  if (label && fab.dataset.originalLabel !== undefined)
    label.textContent = fab.dataset.originalLabel;
}

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

export async function scanAndPromptInterruptedUploads(ctx: UploadContext): Promise<void> {
  uploadContext = ctx;
  let records: InterruptedUpload[] = [];
  for (let attempt = 1; attempt <= 12; attempt++) {
    try {
      records = (await listInterruptedUploads()).filter((r) => !running.has(r.finalFileId));
    } catch (error) {
      console.error(
        `scanAndPromptInterruptedUploads: Dexie scan failed (attempt ${attempt})`,
        error,
      );
      return;
    }
    if (records.length > 0 || attempt === 12) break;
    await sleep(500);
  }
  await refreshInterruptedCount();
  if (records.length === 0) return;
  console.log(`Found ${records.length} interrupted upload(s) to resume.`);
  const text =
    records.length === 1
      ? '1 interrupted upload can be resumed'
      : `${records.length} interrupted uploads can be resumed`;
  showActionToast(text, 'Review', () => showResumeDialog(records), 45000);
  relabelUploadFab(records);
}

export async function openResumeDialog(navigate: (path: string) => void): Promise<void> {
  if (!uploadContext) {
    navigate('/dashboard');
    return;
  }
  const records = await listInterruptedUploads();
  await refreshInterruptedCount();
  if (records.length > 0) showResumeDialog(records);
}

export function showResumeDialog(records: InterruptedUpload[]): void {
  const list = document.createElement('div');
  list.className = 'mt-4 flex max-h-96 flex-col gap-2 overflow-y-auto';
  const done = createDialogButton('Done', 'tonal');
  const dialog = openDialog(
    'resume-uploads-dialog',
    'Resume interrupted uploads',
    null,
    'Pick each file from disk to continue where you left off. Files are verified by fingerprint so we never resume an upload with the wrong contents.',
    list,
    done,
  );
  done.addEventListener('click', () => (dialog.open = false));
  let left = records.length;
  const leave = (entry: HTMLElement) => {
    entry.remove();
    left -= 1;
    if (left === 0) {
      restoreUploadFab();
      dialog.open = false;
    }
  };
  for (const record of records) {
    const entry = document.createElement('div');
    entry.className = 'flex items-center gap-2 rounded-box bg-base-200 p-2';
    entry.dataset.resumeEntry = record.finalFileId;
    const text = document.createElement('div');
    text.className = 'min-w-0 flex-1';
    const title = document.createElement('div');
    title.className = 'truncate font-medium';
    title.textContent = record.sourceName || '(unknown file)';
    const line = document.createElement('div');
    line.className = 'text-xs opacity-70';
    const doneParts = Array.isArray(record.completedParts) ? record.completedParts.length : 0;
    const percent = record.totalParts > 0 ? Math.floor((doneParts / record.totalParts) * 100) : 0;
    line.textContent = `${formatBytes(record.sourceSize)} · ${doneParts}/${record.totalParts} parts · ${percent}%`;
    text.append(title, line);
    const pick = document.createElement('button');
    pick.type = 'button';
    pick.className = 'btn btn-sm btn-primary';
    pick.textContent = 'Pick file';
    pick.dataset.resumePick = '';
    const discard = document.createElement('button');
    discard.type = 'button';
    discard.className = 'btn btn-sm btn-ghost';
    discard.textContent = 'Discard';
    discard.dataset.resumeDiscard = '';
    pick.addEventListener('click', () => pickFileToResume(record, pick, () => leave(entry)));
    discard.addEventListener('click', () => {
      pick.disabled = true;
      discard.disabled = true;
      void (async () => {
        try {
          const response = await apiFetch(VAULT_MULTIPART_ABORT, {
            method: 'POST',
            json: { upload_id: record.uploadId, temp_key: record.temporaryKey },
          }).catch(() => null);
          if (response) await drain(response);
          await deleteInterruptedUpload(record.finalFileId);
          displayMessage(`Discarded interrupted upload: ${record.sourceName}`, true);
        } catch {
          await deleteInterruptedUpload(record.finalFileId);
        }
        leave(entry);
      })();
    });
    entry.append(text, pick, discard);
    list.append(entry);
  }
}

export function pickFileToResume(
  record: InterruptedUpload,
  pick: HTMLButtonElement,
  leave: () => void,
): void {
  const input = document.createElement('input');
  input.type = 'file';
  input.style.display = 'none';
  input.dataset.resumeInput = record.finalFileId;
  const dot = record.sourceName.lastIndexOf('.');
  if (dot > 0) input.accept = record.sourceName.slice(dot);
  input.addEventListener('change', () => {
    const file = input.files?.[0];
    input.remove();
    if (!file) return;
    pick.disabled = true;
    void (async () => {
      try {
        if (!(await matchesInterruptedUpload(file, record))) {
          displayMessage(
            "The selected file doesn't match this interrupted upload (different size or contents). Please pick the exact same file.",
          );
          pick.disabled = false;
          return;
        }
        if (running.has(record.finalFileId)) {
          displayMessage(ALREADY_RUNNING_TEXT);
          pick.disabled = false;
          return;
        }
        if (!uploadContext) throw new Error('No upload context');
        restoreUploadFab();
        leave();
        await resumeFromPickedFile(record, file, uploadContext);
      } catch (error) {
        console.error('Resume failed:', error);
        displayMessage('Could not resume upload.');
        pick.disabled = false;
      }
    })();
  });
  document.body.append(input);
  input.click();
}
