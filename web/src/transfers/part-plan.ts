// Multipart parts: one sealed chunk each. Part n holds the plain bytes from (n - 1) x 10 MiB to
// the lesser of n x 10 MiB and the file's size; up to `PART_WORKERS` parts move at once, each
// sealed from its slice of the file just before its PUT, so memory stays bounded by the parts
// in flight. Progress is weighted by sealed bytes.
import { CHUNK_OVERHEAD, CHUNK_SIZE, chunkCount, encryptPart, sealedSize } from '../crypto/sealed';
import type { CompletedPart } from '../crypto/chat-db';
import { combineSignals, putPresignedPart } from '../vault/put-object';
import { recordCompletedPart } from './resume-store';

export const MULTIPART_THRESHOLD = 16777216;
export const PART_WORKERS = 4;

export interface UploadPlan {
  sealedSize: number;
  partCount: number;
  multipart: boolean;
}

export function planUpload(plainSize: number): UploadPlan {
  const size = sealedSize(plainSize);
  return {
    sealedSize: size,
    partCount: chunkCount(plainSize),
    multipart: size >= MULTIPART_THRESHOLD,
  };
}

/** The sealed size of part `n` (1-based) of a file of `fileSize` plain bytes. */
export function partSealedSize(n: number, fileSize: number): number {
  const start = (n - 1) * CHUNK_SIZE;
  return Math.min(start + CHUNK_SIZE, fileSize) - start + CHUNK_OVERHEAD;
}

/** Part number to URL out of an answer's part entries; entries without either are skipped. */
export function partUrlMap(entries: unknown): Map<number, string> {
  const map = new Map<number, string>();
  if (!Array.isArray(entries)) return map;
  for (const entry of entries) {
    if (entry === null || typeof entry !== 'object') continue;
    const e = entry as Record<string, unknown>;
    const n = e.partNumber ?? e.part_number;
    const url = e.presignedUrl ?? e.url;
    if (typeof n === 'number' && Number.isInteger(n) && typeof url === 'string' && url !== '')
      map.set(n, url);
  }
  return map;
}

/** The complete request's part list: ascending, each ETag without its enclosing quotes. */
export function commitParts(
  parts: readonly CompletedPart[],
): { part_number: number; etag: string }[] {
  return [...parts]
    .sort((a, b) => a.partNumber - b.partNumber)
    .map((p) => ({ part_number: p.partNumber, etag: p.etag.replace(/^"/, '').replace(/"$/, '') }));
}

export interface PartIo {
  seal: typeof encryptPart;
  put: typeof putPresignedPart;
  record: typeof recordCompletedPart;
}

const realIo: PartIo = { seal: encryptPart, put: putPresignedPart, record: recordCompletedPart };

function abortedError(signal: AbortSignal): Error {
  const reason: unknown = signal.reason;
  if (reason instanceof Error) return reason;
  return new Error(typeof reason === 'string' && reason ? reason : 'aborted');
}

/**
 * Uploads every part not yet in `completed`, appending each stored part to the list and to the
 * resume record. The first part that fails for good stops the other workers too (their PUTs in
 * flight are aborted): nothing they would store afterwards could be used.
 */
export async function uploadParts(
  file: Blob,
  itemKey: CryptoKey,
  partCount: number,
  urls: Map<number, string>,
  completed: CompletedPart[],
  finalFileId: string,
  signal: AbortSignal,
  onProgress: (fraction: number) => void,
  io: PartIo = realIo,
): Promise<void> {
  const done = new Set(completed.map((p) => p.partNumber));
  const sizes = Array.from({ length: partCount }, (_, i) => partSealedSize(i + 1, file.size));
  const total = sizes.reduce((a, b) => a + b, 0);
  const counted = sizes.map((size, i) => (done.has(i + 1) ? size : 0));
  const report = () => onProgress(Math.min(1, counted.reduce((a, b) => a + b, 0) / total));
  report();

  const failed = new AbortController();
  const stop = combineSignals([signal, failed.signal]);
  let next = 0;
  const worker = async () => {
    while (next < partCount) {
      if (stop.aborted) throw abortedError(signal.aborted ? signal : stop);
      const index = next++;
      const n = index + 1;
      if (done.has(n)) continue;
      const url = urls.get(n);
      if (!url) throw new Error(`Missing presigned URL for part ${n}`);
      const body = await io.seal(file, index, itemKey);
      if (stop.aborted) throw abortedError(signal.aborted ? signal : stop);
      const etag = await io.put(url, body, stop, (fraction) => {
        counted[index] = Math.floor(fraction * sizes[index]!);
        report();
      });
      counted[index] = sizes[index]!;
      report();
      completed.push({ partNumber: n, etag });
      done.add(n);
      await io.record(finalFileId, n, etag);
    }
  };
  const workers = Array.from({ length: Math.min(PART_WORKERS, partCount) }, () =>
    worker().catch((error: unknown) => {
      if (!failed.signal.aborted) failed.abort(error);
      throw error;
    }),
  );
  // The others are stopped by the first failure and waited for, so that no PUT of this upload
  // is still under way when the caller aborts it on the server.
  await Promise.allSettled(workers);
  if (failed.signal.aborted) throw failed.signal.reason;
}
