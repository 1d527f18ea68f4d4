// Multipart parts: one sealed chunk each. Part n holds the plain bytes from (n - 1) x 10 MiB to
// the lesser of n x 10 MiB and the file's size; up to `PART_WORKERS` parts move at once, and the
// next few are read from their slices of the file and sealed while those are sent, so neither
// the network waits for the cipher nor the cipher for the network, and memory stays bounded by
// the few parts held at once. Progress is weighted by sealed bytes.
import { CHUNK_OVERHEAD, CHUNK_SIZE, chunkCount, encryptPart, sealedSize } from '../crypto/sealed';
import type { CompletedPart } from '../crypto/chat-db';
import { putPresignedPart } from '../vault/put-object';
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

/**
 * How many parts may be sealed, or being sealed, beyond the PUTs in flight. Sealing then runs
 * ahead of sending and a PUT that ends finds its successor ready, while the parts held at once
 * (`PART_WORKERS` + this) stay as few as when each of the four sealed its own part before it.
 */
export const SEALED_AHEAD = 2;

function abortedError(signal: AbortSignal): Error {
  const reason: unknown = signal.reason;
  if (reason instanceof Error) return reason;
  return new Error(typeof reason === 'string' && reason ? reason : 'aborted');
}

/**
 * Uploads every part not yet in `completed`, appending each stored part to the list and to the
 * resume record, in the order they finish. Parts are sealed in ascending order ahead of the
 * PUTs, which start as soon as a part is sealed and one of the `PART_WORKERS` slots is free.
 *
 * The first part that fails for good ends the upload: nothing more is sealed or sent, but the
 * PUTs already in flight are let finish (and a part they store is recorded), so that once this
 * rejects no PUT of the upload is still under way and an abort on the server leaves no part
 * behind. A fired `signal` (pause, stop) cuts the PUTs in flight short instead.
 */
export function uploadParts(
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
  // Four PUTs report progress many times a second; the row is redrawn only when the fraction
  // moves by a thousandth, so the page's thread stays free for the parts.
  let shown = -1;
  const report = () => {
    const fraction = Math.min(1, counted.reduce((a, b) => a + b, 0) / total);
    const step = Math.floor(fraction * 1000);
    if (step === shown) return;
    shown = step;
    onProgress(fraction);
  };
  report();

  const todo = Array.from({ length: partCount }, (_, i) => i).filter((i) => !done.has(i + 1));
  let nextTodo = 0;
  const ready: { index: number; body: Blob }[] = [];
  let sealing = 0;
  let sending = 0;
  let failure: { error: unknown } | null = null;
  // Records are written one after the other, in the order the parts finished.
  let recorded: Promise<void> = Promise.resolve();

  return new Promise<void>((resolve, reject) => {
    let settled = false;
    const halted = () => failure !== null || signal.aborted;
    const fail = (error: unknown) => {
      failure ??= { error };
      pump();
    };
    const onAbort = () => pump();
    signal.addEventListener('abort', onAbort);

    const seal = (index: number) => {
      const url = urls.get(index + 1);
      if (!url) return fail(new Error(`Missing presigned URL for part ${index + 1}`));
      sealing++;
      Promise.resolve()
        .then(() => io.seal(file, index, itemKey))
        .then(
          (body) => {
            sealing--;
            // Dropped when the upload ended meanwhile: a stopped upload sends nothing more.
            if (!halted()) ready.push({ index, body });
            pump();
          },
          (error: unknown) => {
            sealing--;
            fail(error);
          },
        );
    };

    const send = (index: number, body: Blob) => {
      sending++;
      Promise.resolve()
        .then(() =>
          io.put(urls.get(index + 1)!, body, signal, (fraction) => {
            counted[index] = Math.floor(fraction * sizes[index]!);
            report();
          }),
        )
        .then(
          (etag) => {
            const n = index + 1;
            counted[index] = sizes[index]!;
            report();
            completed.push({ partNumber: n, etag });
            done.add(n);
            recorded = recorded.then(() => io.record(finalFileId, n, etag)).catch(fail);
            sending--;
            pump();
          },
          (error: unknown) => {
            sending--;
            // A PUT cut short by the signal is the signal's doing, not a failure of its own.
            if (signal.aborted) pump();
            else fail(error);
          },
        );
    };

    const finish = () => {
      settled = true;
      signal.removeEventListener('abort', onAbort);
      void recorded.then(() => {
        if (failure) reject(failure.error);
        else if (signal.aborted) reject(abortedError(signal));
        else resolve();
      });
    };

    function pump(): void {
      if (settled) return;
      if (halted()) ready.length = 0;
      while (!halted() && sending < PART_WORKERS && ready.length > 0) {
        const part = ready.shift()!;
        send(part.index, part.body);
      }
      while (
        !halted() &&
        nextTodo < todo.length &&
        sealing + ready.length < SEALED_AHEAD + PART_WORKERS - sending
      ) {
        seal(todo[nextTodo++]!);
      }
      const allSent = nextTodo === todo.length && ready.length === 0;
      if (sending === 0 && sealing === 0 && (halted() || allSent)) finish();
    }

    pump();
  });
}
