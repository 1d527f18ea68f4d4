// A vault file fetched and opened in the page with its own item key: the in-memory fetch that
// viewers, editors, the assistant and "Keep offline" use (`fetchAndDecryptFile`), and the storage
// transfers with progress that the downloads and the share page build on. When the service gives
// no answer at all, the fetch serves what the fallback handed in by the offline copies finds.
import {
  decryptItemKey,
  decryptString,
  hexToBuffer,
  openFileChunks,
  requireFek,
} from '../crypto/crypto';
import { apiErrorMessage, handleUnauthorized, handleUpgradeRequired } from '../platform/client';
import { vaultFileDownloadUrl } from '../platform/api';
import { CLIENT_VERSION } from '../platform/version';
import type { FileRecord } from '../crypto/chat-db-types';

export const DOWNLOAD_ABORTED = 'Download aborted';
export const STORAGE_FAILED = 'Failed to download the file from S3: ';
export const NO_DOWNLOAD_URL = 'Failed to get download URL.';

/** The download answer: the sealed file's storage URL and its sealed key and name. */
export interface DownloadAnswer {
  url: string;
  key: string;
  iv: string;
  name: string;
}

export function readDownloadAnswer(answer: unknown): DownloadAnswer {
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
export async function openSealed(sealed: ArrayBuffer, answer: DownloadAnswer) {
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

/** What answers a fetch that got no answer at all, or null when it has nothing. */
export type UnreachableFallback = (
  record: Pick<FileRecord, 'FileId' | 'Filename'>,
) => Promise<DecryptedFile | null>;

let unreachableFallback: UnreachableFallback = async () => null;

/** For the offline copies, which stand above the vault: the copy a fetch falls back to. */
export function setUnreachableFallback(fallback: UnreachableFallback): void {
  unreachableFallback = fallback;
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
    const copy = await unreachableFallback(record);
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
