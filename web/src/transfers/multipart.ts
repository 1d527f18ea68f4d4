// The upload protocol of a picked file, without the list that shows it: the file and its name
// sealed under a fresh item key, the init request, then one PUT for sealed sizes below 16 MiB or
// multipart above: one part per sealed chunk, each PUT straight to its own presigned URL, then one
// complete request naming every part by number and ETag. While a multipart upload runs, a resume
// record describes it; after a pause, a reload or a restart of the client it continues from that
// record. What the list shows of an upload (progress, the preview, the end of Pause and Stop, the
// outcome) it learns through `UploadEvents`; the answer is the listing record of the stored file.
import {
  clearGlobalSearchCache,
  type CommitPayload,
  type CompletedPart,
  type InterruptedUpload,
} from '../crypto/chat-db';
import type { FileRecord } from '../crypto/chat-db-types';
import { bufferToHex } from '../crypto/codecs';
import {
  decryptString,
  encryptFile,
  encryptItemKey,
  encryptString,
  generateItemKey,
} from '../crypto/sealed';
import {
  VAULT_MULTIPART_ABORT,
  VAULT_MULTIPART_COMPLETE,
  VAULT_MULTIPART_INIT,
  VAULT_MULTIPART_PARTS,
  VAULT_MULTIPART_REFRESH_URLS,
  VAULT_UPLOADS,
  vaultUploadCompleteUrl,
} from '../platform/api';
import { apiErrorMessage, apiFetch, readJson } from '../platform/client';
import { displayMessage } from '../ui/toast';
import {
  errorText,
  putPresignedObject,
  UploadAbortedError,
  UploadPausedError,
} from '../vault/put-object';
import { ROOT_ID, type DirectoryRef } from '../vault/records';
import { getUniqueName } from '../vault/unique-name';
import { extensionOf, fileCategory } from './categories';
import { commitParts, partUrlMap, planUpload, uploadParts, type UploadPlan } from './part-plan';
import { PREVIEW_SIZE, makeUploadPreview } from './previews';
import {
  deleteInterruptedUpload,
  exportRawItemKey,
  fileFingerprint,
  importRawItemKey,
  markUploadPaused,
  persistInterruptedUpload,
} from './resume-store';

export const ALREADY_RUNNING_TEXT = 'This upload is already running.';
export const UPLOAD_GONE = 'UPLOAD_GONE';
const EXPIRED_TEXT = 'This upload has expired on the server; please start a new upload.';

/** What the list learns of one upload while the protocol runs it. */
export interface UploadEvents {
  /** The fraction of the sealed bytes stored so far. */
  progress(fraction: number): void;
  /** The on-device preview, once it is made. */
  preview(url: string): void;
  /** The service's id of the upload, once the init is answered (a later Resume needs it). */
  started(uploadId: string): void;
  /** Every byte is stored: from here on Pause and Stop no longer apply. */
  stored(): void;
  /** The upload paused; its record stays for a Resume. */
  paused(): void;
  /** The upload was stopped, with the text to show. */
  stopped(text?: string): void;
  /** The upload failed, with the text to show (none when it was shown already). */
  failed(text?: string): void;
}

/** How one run of an upload is told to pause or stop. */
export interface UploadControl {
  /** Fires on Pause, Stop and Stop All alike. */
  signal: AbortSignal;
  /** Aborted on Pause only. */
  pauseController: AbortController;
  /** Whether the run was stopped (its own Stop or Stop All). */
  stopped: () => boolean;
}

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

/** Ends a recorded upload on the server and forgets its record (the resume dialog's Discard). */
export async function discardInterruptedUpload(record: InterruptedUpload): Promise<void> {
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

export async function logCompleteFailure(
  response: Response,
  uploadId: string,
  name: string,
): Promise<void> {
  const body = (await readJson(response)) ?? { error: 'Failed to parse confirmation error' };
  console.error(`Confirmation failed for ${uploadId} (${name}). Status: ${response.status}`, body);
}

// ---- a new upload ----

/** A picked file to store in a folder. */
export interface NewUpload {
  file: File;
  parentFolderId: string;
  fek: CryptoKey;
  /** The folder open now: its key fields go with a multipart upload's record. */
  currentDirectory: () => DirectoryRef;
  /** The records the stored name must differ from, read when the name is chosen. */
  siblings: () => FileRecord[];
  /** A refusal that ends the whole batch (a full vault, a folder that is gone). */
  onBatchFatal?: () => void;
}

async function initFailure(response: Response, upload: NewUpload): Promise<never> {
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
    upload.onBatchFatal?.();
    throw new Error(`Upload init failed: ${status}`);
  }
  if (status === 400 || status === 404) {
    displayMessage(`Upload failed. ${message}`);
    upload.onBatchFatal?.();
    throw new Error(`Upload init failed: ${status}`);
  }
  displayMessage(`Failed to upload ${upload.file.name}. Status Code: ${status}`);
  throw new Error(`init status ${status}`);
}

function folderKeyFields(directory: DirectoryRef): {
  encryptedParentFolderKey?: string;
  encryptedParentFolderKeySalt?: string;
} {
  const key = directory.folderEncryptedFileKey;
  const salt = directory.folderEncryptedFileKeySalt;
  return key && salt ? { encryptedParentFolderKey: key, encryptedParentFolderKeySalt: salt } : {};
}

const wireParent = (folderId: string) => (folderId === ROOT_ID ? '' : folderId);

/** Seals and stores a new file; answers its listing record. */
export async function uploadNewFile(
  upload: NewUpload,
  control: UploadControl,
  events: UploadEvents,
): Promise<FileRecord> {
  const { file } = upload;
  const { signal } = control;
  const createdAt = new Date().toISOString();
  const itemKey = await generateItemKey();
  const extension = extensionOf(file.name);
  const uploaderId = localStorage.getItem('username');

  const preview = await makeUploadPreview(file, extension);
  let metadata: string | undefined;
  let encryptedMetadata: string | null = null;
  if (preview) {
    metadata = JSON.stringify({ previewWidth: PREVIEW_SIZE, previewHeight: PREVIEW_SIZE, preview });
    events.preview(preview);
    encryptedMetadata = await encryptString(metadata, itemKey);
  }

  const name = await getUniqueName(file.name, false, upload.siblings());
  const fileNameCiphertext = await encryptString(name, itemKey);
  const wrapped = await encryptItemKey(upload.fek, itemKey);
  const encryptedFileKey = bufferToHex(wrapped.sealed);
  const encryptedFileKeySalt = bufferToHex(wrapped.iv);

  const plan = planUpload(file.size);
  const parent = wireParent(upload.parentFolderId);
  const init = await apiFetch(plan.multipart ? VAULT_MULTIPART_INIT : VAULT_UPLOADS, {
    method: 'POST',
    json: plan.multipart
      ? { file_size: plan.sealedSize, parent_folder_id: parent, part_count: plan.partCount }
      : { file_size: plan.sealedSize, parent_folder_id: parent },
    signal,
  });
  if (!init.ok) await initFailure(init, upload);
  const answer = (await readJson(init)) ?? {};
  const uploadId = String(answer.upload_id ?? '');
  const tempKey = String(answer.temp_key ?? '');
  events.started(uploadId);
  const fileType = fileCategory(file);

  let fileId: string;
  if (plan.multipart) {
    fileId = await runMultipartUpload(
      {
        file,
        itemKey,
        answer,
        name,
        plan,
        parentFolderId: upload.parentFolderId,
        commitPayload: {
          temporaryKey: tempKey,
          finalFileId: uploadId,
          uploaderId,
          parentFolderId: upload.parentFolderId,
          filename: fileNameCiphertext,
          fileSize: plan.sealedSize,
          createdAt,
          encryptedFileKey,
          encryptedFileKeySalt,
          encrypted_metadata: encryptedMetadata,
          fileType,
          ...folderKeyFields(upload.currentDirectory()),
        },
      },
      control,
      events,
    );
  } else {
    const sealed = await encryptFile(file, itemKey);
    await putPresignedObject(String(answer.presigned_url ?? ''), sealed, {
      signal,
      onProgress: (fraction) => events.progress(fraction),
    });
    // Once the bytes are stored, Pause and Stop no longer apply: cutting the complete request
    // short could leave a stored file shown as paused, and its resume would store it twice.
    events.stored();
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
  return {
    FileId: fileId,
    Filename: name,
    UploadTimestamp: createdAt,
    LastModified: new Date().toISOString(),
    FileLocation: upload.parentFolderId,
    FileSize: plan.sealedSize,
    IsFolder: false,
    FileType: fileType,
    ...(metadata !== undefined ? { Metadata: metadata } : {}),
    encryptedFileKey,
    encryptedFileKeySalt,
    EncryptedMetadata: encryptedMetadata,
    deletionStatus: 'active',
  };
}

// ---- multipart ----

interface FirstRun {
  file: File;
  itemKey: CryptoKey;
  answer: Record<string, unknown>;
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
  return {
    upload_id: record.uploadId,
    temp_key: record.temporaryKey,
    parts: commitParts(parts),
    file_size: p.fileSize ?? fallbackSize,
    file_name_ciphertext: p.filename ?? '',
    file_type: p.fileType ?? 'application/octet-stream',
    encrypted_file_key: p.encryptedFileKey ?? '',
    encrypted_file_key_salt: p.encryptedFileKeySalt ?? '',
    parent_folder_id: wireParent(p.parentFolderId ?? fallbackParent),
  };
}

/** The first run of a multipart upload, after its init answer; answers the new file's id. */
async function runMultipartUpload(
  r: FirstRun,
  control: UploadControl,
  events: UploadEvents,
): Promise<string> {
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
        control.signal,
        (v) => events.progress(v),
      );
      // Every part is stored: from here on Pause and Stop no longer apply, so a completed file
      // is never left behind as a paused or interrupted upload.
      events.stored();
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
      if (control.pauseController.signal.aborted) {
        await markUploadPaused(uploadId);
        events.paused();
        throw new UploadPausedError();
      }
      abortMultipartUpload(uploadId, tempKey);
      await deleteInterruptedUpload(uploadId);
      if (control.stopped()) {
        events.stopped(
          errorText(error) === 'Upload stopped'
            ? 'Upload aborted'
            : errorText(error) || 'Upload aborted',
        );
        throw new UploadAbortedError();
      }
      events.failed(errorText(error));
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

// ---- resume ----

/**
 * Continues a recorded multipart upload with the same file: only the parts the service does not
 * hold yet are sent. Answers the listing record of the stored file.
 */
export async function resumeMultipartUpload(
  record: InterruptedUpload,
  file: File,
  control: Pick<UploadControl, 'signal' | 'pauseController'>,
  events: Omit<UploadEvents, 'preview' | 'started'>,
): Promise<FileRecord> {
  const id = record.finalFileId;
  if (running.has(id)) throw new Error(ALREADY_RUNNING_TEXT);
  running.add(id);
  try {
    return await resumeClaimed(record, file, control, events);
  } finally {
    running.delete(id);
  }
}

async function resumeClaimed(
  record: InterruptedUpload,
  file: File,
  control: Pick<UploadControl, 'signal' | 'pauseController'>,
  events: Omit<UploadEvents, 'preview' | 'started'>,
): Promise<FileRecord> {
  const { signal, pauseController } = control;
  const known0 = Array.isArray(record.completedParts) ? record.completedParts : [];
  console.log(
    '[resume] starting',
    record.finalFileId,
    record.uploadId,
    record.totalParts,
    known0.length,
  );
  const itemKey = await importRawItemKey(record.fileKeyRawHex);
  const server = await listUploadedParts(record.uploadId, record.temporaryKey, signal);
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
      urls = await refreshPartUrls(record.uploadId, record.temporaryKey, missing, signal);
    } catch (error) {
      if (error instanceof Error && error.message === UPLOAD_GONE) {
        await deleteInterruptedUpload(record.finalFileId);
        events.failed(EXPIRED_TEXT);
        throw new Error(EXPIRED_TEXT);
      }
      console.error('[resume] refreshPresignedUrls failed', error);
      if (pauseController.signal.aborted) {
        await markUploadPaused(record.finalFileId);
        events.paused();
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
      file,
      itemKey,
      record.totalParts,
      urls,
      known,
      record.finalFileId,
      signal,
      (v) => events.progress(v),
    );
  } catch (error) {
    if (pauseController.signal.aborted) {
      await markUploadPaused(record.finalFileId);
      events.paused();
      throw new UploadPausedError();
    }
    if (signal.aborted) {
      abortMultipartUpload(record.uploadId, record.temporaryKey);
      await deleteInterruptedUpload(record.finalFileId);
      events.stopped(errorText(error) === 'Upload stopped' ? 'Upload aborted' : errorText(error));
      throw new UploadAbortedError();
    }
    events.failed(errorText(error));
    throw error instanceof Error ? error : new Error(errorText(error));
  }

  const payload: Partial<CommitPayload> = record.commitPayload ?? {};
  events.stored();
  const response = await apiFetch(VAULT_MULTIPART_COMPLETE, {
    method: 'POST',
    json: completeBody(record, known, payload, record.encryptedSize, record.parentFolderId),
  });
  if (!response.ok) {
    await logCompleteFailure(response, record.uploadId, record.sourceName);
    abortMultipartUpload(record.uploadId, record.temporaryKey);
    await deleteInterruptedUpload(record.finalFileId);
    events.failed(`Failed to finalize ${record.sourceName}`);
    throw new Error('complete failed');
  }
  await drain(response);
  await deleteInterruptedUpload(record.finalFileId);
  // The file was stored under the unique name chosen when it started, which the record keeps
  // sealed under the item key; the picked file's own name may differ from it.
  let name = record.sourceName;
  if (payload.filename)
    name = await decryptString(payload.filename, itemKey).catch(() => record.sourceName);
  return {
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
  };
}
