// A vault file fetched and opened in the page with its own item key: the in-memory fetch that
// viewers, editors and the assistant use (`fetchAndDecryptFile`), the same fetch handing the
// plain file over in pieces ("Keep offline" of a large file), and the storage transfer with
// progress of the public interface. The sealed file is read as it arrives and opened chunk by
// chunk (./sealed-stream.ts), never past the sealed size the listing or the service recorded.
// When the service gives no answer at all, the fetch serves what the fallback handed in by the
// offline copies finds.
import { decryptItemKey, decryptString, hexToBuffer, requireFek } from '../crypto/crypto';
import {
  apiErrorMessage,
  handleUnauthorized,
  handleUpgradeRequired,
  readJson,
} from '../platform/client';
import { vaultFileDownloadUrl } from '../platform/api';
import { CLIENT_VERSION } from '../platform/version';
import type { FileRecord } from '../crypto/chat-db-types';
import {
  DOWNLOAD_ABORTED,
  DOWNLOAD_NETWORK_ERROR,
  DOWNLOAD_TOO_LONG,
  openSealedStream,
  openSealedToBlob,
  recordedSealedSize,
  STORAGE_FAILED,
  type SealedObject,
} from './sealed-stream';

export { DOWNLOAD_ABORTED, STORAGE_FAILED };
export const NO_DOWNLOAD_URL = 'Failed to get download URL.';

/** The download answer: the sealed file's storage URL, its sealed key and name, its sealed size. */
export interface DownloadAnswer {
  url: string;
  key: string;
  iv: string;
  name: string;
  /** The sealed size, where the answer gives one. */
  size: unknown;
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
    size: a.file_size ?? a.fileSize,
  };
}

/** The item key and the plain name, both before the first byte: a save dialog names the file. */
export async function openKeyAndName(answer: DownloadAnswer) {
  const fek = await requireFek();
  const fileKey = await decryptItemKey(fek, hexToBuffer(answer.key), hexToBuffer(answer.iv));
  const decryptedFilename = await decryptString(answer.name, fileKey);
  return { fileKey, decryptedFilename };
}

/** The storage read of a record's sealed file: never past the size the listing or the service gave. */
export function sealedObject(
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

/** What answers a fetch that got no answer at all, or null when it has nothing. */
export type UnreachableFallback = (
  record: Pick<FileRecord, 'FileId' | 'Filename'>,
) => Promise<DecryptedFile | null>;

let unreachableFallback: UnreachableFallback = async () => null;

/** For the offline copies, which stand above the vault: the copy a fetch falls back to. */
export function setUnreachableFallback(fallback: UnreachableFallback): void {
  unreachableFallback = fallback;
}

type FetchedRecord = Pick<FileRecord, 'FileId' | 'Filename'> & { FileSize?: unknown };

/** The download answer of a record, or the offline copy when the service gave no answer at all. */
async function requestDownload(
  record: FetchedRecord,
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
    const copy = await unreachableFallback(record);
    if (copy) return copy;
    throw error;
  }
  if (response.status === 426) return handleUpgradeRequired(response);
  if (response.status === 401) return handleUnauthorized(response);
  if (!response.ok) {
    throw new Error(
      apiErrorMessage(await readJson(response), `Failed to fetch file (${response.status})`),
    );
  }
  return readDownloadAnswer(await response.json());
}

// The storage's texts become errors, as every other failure of these calls is one.
const asError = (error: unknown) => (typeof error === 'string' ? new Error(error) : error);

export async function fetchAndDecryptFile(
  record: FetchedRecord,
  _unused?: unknown,
  signal?: AbortSignal,
  /**
   * The fetch of both requests; by default the page's for the API and the web view's own,
   * streamed, for the storage.
   */
  fetchFn?: typeof fetch,
): Promise<DecryptedFile> {
  const answer = await requestDownload(record, signal, fetchFn);
  if ('decryptedBlob' in answer) return answer;
  const keyed = openKeyAndName(answer);
  try {
    const decryptedBlob = await openSealedToBlob(
      sealedObject(record, answer, { signal, fetch: fetchFn }),
      keyed.then((k) => k.fileKey),
    );
    return { decryptedBlob, ...(await keyed) };
  } catch (error) {
    throw asError(error);
  }
}

/**
 * The same fetch, with the plain file handed to `write` in pieces as its chunks are opened
 * rather than kept: "Keep offline" of a large file. An offline copy served in place of the
 * download (the service gave no answer) is one piece. A piece's bytes are the write's only until
 * it settles: the next piece may be copied into them. Answers the plain name and the key, null
 * for a copy; fails like `fetchAndDecryptFile`, and with the first failing write.
 */
export async function fetchDecryptedPieces(
  record: FetchedRecord,
  write: (plain: Uint8Array<ArrayBuffer>, last: boolean) => Promise<void> | void,
  signal?: AbortSignal,
  fetchFn?: typeof fetch,
): Promise<Omit<DecryptedFile, 'decryptedBlob'>> {
  const answer = await requestDownload(record, signal, fetchFn);
  if ('decryptedBlob' in answer) {
    await write(new Uint8Array(await answer.decryptedBlob.arrayBuffer()), true);
    return { decryptedFilename: answer.decryptedFilename, fileKey: null };
  }
  const keyed = openKeyAndName(answer);
  try {
    await openSealedStream(
      sealedObject(record, answer, { signal, fetch: fetchFn }),
      keyed.then((k) => k.fileKey),
      write,
      { toNative: true },
    );
    return await keyed;
  } catch (error) {
    throw asError(error);
  }
}

// ---- the storage transfer with progress ----

export interface PresignedOptions {
  signal?: AbortSignal;
  onProgress?: (fraction: number) => void;
  /** The most the answer may bring (the recorded sealed size); a longer answer is stopped. */
  maxBytes?: number | null;
}

/**
 * An XMLHttpRequest GET (the web view's own network stack) answering a Blob. Rejects with plain
 * texts: the storage status, "Download error", "Download aborted", or the corrupt download's
 * text once the answer brings more than `maxBytes`.
 */
export function getPresignedBlob(url: string, options: PresignedOptions = {}): Promise<Blob> {
  const { signal, onProgress, maxBytes } = options;
  return new Promise<Blob>((resolve, reject) => {
    if (signal?.aborted) return reject(DOWNLOAD_ABORTED);
    const xhr = new XMLHttpRequest();
    let tooLong = false;
    const onAbort = () => xhr.abort();
    const done = () => signal?.removeEventListener('abort', onAbort);
    const cap = typeof maxBytes === 'number' ? maxBytes : Infinity;
    xhr.open('GET', url);
    xhr.responseType = 'blob';
    xhr.onprogress = (event) => {
      if (event.loaded > cap) {
        tooLong = true;
        return xhr.abort();
      }
      if (event.lengthComputable && event.total > 0) onProgress?.(event.loaded / event.total);
    };
    xhr.onload = () => {
      done();
      const body = xhr.response as Blob;
      if (xhr.status !== 200 && xhr.status !== 204) reject(`${STORAGE_FAILED}${xhr.status}`);
      else if (body.size > cap) reject(DOWNLOAD_TOO_LONG);
      else resolve(body);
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
