// The sealed formats the service stores without being able to read them: `EncryptedString`
// (names, metadata, the chat secret key), `EncryptedChunk` (file contents, chunk by chunk; the
// sealed file is its chunks back to back), and `EncryptedItemKey`.
// Every seal is AES-256-GCM with a fresh random 12-byte IV and no associated data. The layout
// is fixed by what is already stored and what other clients read: no header, no chunk counter,
// chunk boundaries follow from sizes alone.
import { CHUNKS_IN_FLIGHT, inCipherWorker, WorkerUnavailable } from './cipher-pool';
import { base64ToBytes, bufferToBase64, randomBytes, type Bytes } from './codecs';

export { startCipherWorkers } from './cipher-pool';

export const CHUNK_SIZE = 10485760;
export const IV_LENGTH = 12;
export const TAG_LENGTH = 16;
export const CHUNK_OVERHEAD = IV_LENGTH + TAG_LENGTH;
export const SEALED_CHUNK_SIZE = CHUNK_SIZE + CHUNK_OVERHEAD;

/** Standard base64 of [12-byte IV][ciphertext][16-byte tag]. */
export type EncryptedString = string;

/**
 * One sealed chunk of a file: [12-byte IV][ciphertext, as long as the plain chunk][16-byte tag].
 * Every chunk but a file's last is `SEALED_CHUNK_SIZE` bytes.
 */
export type EncryptedChunk = Blob;

/** An item key sealed under the `FEK`, as the API carries it (both lower-case hex). */
export interface EncryptedItemKey {
  encrypted_file_key: string;
  encrypted_file_key_salt: string;
}

const utf8 = new TextEncoder();
const fromUtf8 = new TextDecoder();

async function seal(plain: BufferSource, key: CryptoKey): Promise<Bytes> {
  const iv = randomBytes(IV_LENGTH);
  const sealed = await crypto.subtle.encrypt({ name: 'AES-GCM', iv }, key, plain);
  const out = new Uint8Array(IV_LENGTH + sealed.byteLength);
  out.set(iv);
  out.set(new Uint8Array(sealed), IV_LENGTH);
  return out;
}

async function open(sealed: Uint8Array<ArrayBuffer>, key: CryptoKey): Promise<ArrayBuffer> {
  return crypto.subtle.decrypt(
    { name: 'AES-GCM', iv: sealed.subarray(0, IV_LENGTH) },
    key,
    sealed.subarray(IV_LENGTH),
  );
}

export async function encryptString(text: string, key: CryptoKey): Promise<EncryptedString> {
  return bufferToBase64(await seal(utf8.encode(text), key));
}

export async function decryptString(sealed: EncryptedString, key: CryptoKey): Promise<string> {
  return fromUtf8.decode(await open(base64ToBytes(sealed), key));
}

export function chunkCount(size: number): number {
  return size <= 0 ? 1 : Math.max(1, Math.ceil(size / CHUNK_SIZE));
}

export function sealedSize(size: number): number {
  return Math.max(0, size) + CHUNK_OVERHEAD * chunkCount(size);
}

/**
 * The plain size of a sealed file of that size: every chunk carries its IV and tag, full chunks
 * are `SEALED_CHUNK_SIZE` bytes and the last one is shorter. The service stores only the sealed
 * size, so this is what the screens show.
 */
export function plainSize(sealed: number): number {
  if (!Number.isFinite(sealed) || sealed <= 0) return 0;
  return Math.max(0, sealed - CHUNK_OVERHEAD * Math.ceil(sealed / SEALED_CHUNK_SIZE));
}

/** Seals [start, end) of a blob: in a cipher worker where one runs, else on the page. */
async function sealSlice(
  source: Blob,
  start: number,
  end: number,
  key: CryptoKey,
): Promise<BlobPart[]> {
  try {
    const answer = await inCipherWorker({ op: 'seal', key, source, start, end });
    if (answer.iv) return [answer.iv, answer.output];
  } catch (error) {
    if (!(error instanceof WorkerUnavailable)) throw error;
  }
  const plain = await source.slice(start, end).arrayBuffer();
  const iv = randomBytes(IV_LENGTH);
  const output = await crypto.subtle.encrypt({ name: 'AES-GCM', iv }, key, plain);
  releaseBuffer(plain);
  return [iv, output];
}

/**
 * Gives a buffer's memory back at once instead of at the next collection, where the engine can
 * (a transfer to a buffer of no bytes detaches it). Sealing lets go of a chunk's 10 MiB this
 * way as soon as they are copied on, so a long upload does not pile up buffers that only wait
 * to be collected.
 */
export function releaseBuffer(buffer: ArrayBuffer): void {
  const own = buffer as ArrayBuffer & { transfer?: (length: number) => ArrayBuffer };
  if (typeof own.transfer === 'function' && own.byteLength > 0) own.transfer(0);
}

/** A sealed chunk's Blob: IV and cipher output, copied in, the output's buffer let go. */
function sealedBlob(parts: BlobPart[]): Blob {
  const blob = new Blob(parts);
  for (const part of parts) if (part instanceof ArrayBuffer) releaseBuffer(part);
  return blob;
}

/** Opens one sealed chunk, [start, end) of the sealed file, into its plain bytes. */
async function openSlice(
  sealed: Blob | Uint8Array<ArrayBuffer>,
  start: number,
  end: number,
  key: CryptoKey,
  handOver = false,
  onSpent?: (buffer: ArrayBuffer) => void,
): Promise<ArrayBuffer> {
  try {
    // Bytes go to the worker as a copy of their own, so the caller's buffer stays whole and the
    // page can still open the chunk itself if no worker takes it; or, handed over, as they are.
    let task: { source: Blob | ArrayBuffer; start: number; end: number };
    if (sealed instanceof Blob) task = { source: sealed, start, end };
    else if (handOver)
      task = {
        source: sealed.buffer,
        start: sealed.byteOffset + start,
        end: sealed.byteOffset + end,
      };
    else task = { source: sealed.slice(start, end).buffer, start: 0, end: end - start };
    const giveBack = handOver && onSpent !== undefined;
    const answer = await inCipherWorker(
      { op: 'open', key, ...task, giveBack },
      task.source instanceof ArrayBuffer ? [task.source] : [],
    );
    if (answer.source) onSpent?.(answer.source);
    return answer.output;
  } catch (error) {
    if (!(error instanceof WorkerUnavailable)) throw error;
    // A worker that stopped after it took the bytes took them along.
    if (handOver && !(sealed instanceof Blob) && sealed.byteLength === 0)
      throw new Error('decryptFile: the chunk was lost with its cipher worker');
  }
  if (sealed instanceof Blob)
    return open(new Uint8Array(await sealed.slice(start, end).arrayBuffer()), key);
  const plain = await open(sealed.subarray(start, end), key);
  if (handOver) onSpent?.(sealed.buffer);
  return plain;
}

/**
 * Runs `count` chunk tasks with a bounded number in flight and answers their results in order.
 * A failure is reported once, for the first chunk that failed.
 */
async function inOrder<T>(count: number, task: (index: number) => Promise<T>): Promise<T[]> {
  const results: Promise<T>[] = [];
  for (let index = 0; index < count; index++) {
    if (index >= CHUNKS_IN_FLIGHT) await results[index - CHUNKS_IN_FLIGHT];
    const result = task(index);
    // The chunks still in flight when one fails must not be left as unhandled rejections.
    result.catch(() => undefined);
    results.push(result);
  }
  return Promise.all(results);
}

export async function encryptChunk(
  chunk: ArrayBuffer | Blob,
  key: CryptoKey,
): Promise<EncryptedChunk> {
  if (chunk instanceof Blob) return sealedBlob(await sealSlice(chunk, 0, chunk.size, key));
  const iv = randomBytes(IV_LENGTH);
  // The IV and the cipher's output go into the Blob as they are, without joining them first.
  return sealedBlob([iv, await crypto.subtle.encrypt({ name: 'AES-GCM', iv }, key, chunk)]);
}

/**
 * Opens one sealed chunk, [12-byte IV][ciphertext][16-byte tag], into its plain bytes: in a
 * cipher worker where one runs, else on the page. Every chunk of a file opens under the file's
 * item key; a chunk that does not open (altered, cut short, another file's) fails with the
 * cipher's own error, and one shorter than an IV and a tag with the sealed format's. With
 * `handOver` the chunk's buffer is the caller's to give away: it goes to the worker without a
 * copy and is empty afterwards; with `onSpent` too, the worker gives the buffer back once the
 * cipher has copied it, for the caller to fill with the next chunk.
 */
export async function decryptChunk(
  chunk: ArrayBuffer | Uint8Array<ArrayBuffer>,
  key: CryptoKey,
  options: { handOver?: boolean; onSpent?: (buffer: ArrayBuffer) => void } = {},
): Promise<ArrayBuffer> {
  const bytes = chunk instanceof Uint8Array ? chunk : new Uint8Array(chunk);
  if (bytes.byteLength < CHUNK_OVERHEAD)
    throw new Error('decryptFile: corrupted input (trailing bytes too short)');
  return openSlice(bytes, 0, bytes.byteLength, key, options.handOver, options.onSpent);
}

/** One multipart part of an upload is exactly one sealed chunk. */
export async function encryptPart(
  file: Blob,
  partIndex: number,
  key: CryptoKey,
): Promise<EncryptedChunk> {
  const start = partIndex * CHUNK_SIZE;
  const end = Math.min(start + CHUNK_SIZE, file.size);
  const emptyFileFirstPart = partIndex === 0 && file.size === 0;
  if (
    !Number.isInteger(partIndex) ||
    partIndex < 0 ||
    (start >= file.size && !emptyFileFirstPart)
  ) {
    throw new Error(`encryptPart: partIndex ${partIndex} beyond EOF`);
  }
  // The worker reads the slice itself: the page never holds the part's plain bytes.
  return sealedBlob(await sealSlice(file, start, end, key));
}

/**
 * Holds the whole sealed file in memory; large uploads seal part by part instead. The chunks are
 * read and sealed a few at a time in the cipher workers, each from its own slice of the file, so
 * the plain file is never held whole. Each sealed chunk becomes a Blob of its own as soon as it
 * is ready, and the file is the Blob of those: one Blob built from every chunk's bytes at once
 * costs several times what the chunk-sized ones cost together in WebKit, and the cipher's output
 * is let go chunk by chunk instead of all at the end.
 */
export async function encryptFile(file: Blob, key: CryptoKey): Promise<Blob> {
  const sealed = await inOrder(chunkCount(file.size), async (index) =>
    sealedBlob(
      await sealSlice(file, index * CHUNK_SIZE, Math.min((index + 1) * CHUNK_SIZE, file.size), key),
    ),
  );
  return new Blob(sealed, { type: file.type });
}

/** Opens every chunk of a sealed file, a few at a time, and answers `kept(plain)` of each in order. */
async function openChunks<T>(
  sealed: Blob | ArrayBuffer | Uint8Array<ArrayBuffer>,
  key: CryptoKey,
  kept: (plain: ArrayBuffer) => T,
): Promise<T[]> {
  const size = sealed instanceof Blob ? sealed.size : sealed.byteLength;
  if (size < CHUNK_OVERHEAD) throw new Error('decryptFile: input is too small to contain a chunk');
  const source =
    sealed instanceof Blob || sealed instanceof Uint8Array ? sealed : new Uint8Array(sealed);
  const count = Math.ceil(size / SEALED_CHUNK_SIZE);
  if (size - (count - 1) * SEALED_CHUNK_SIZE < CHUNK_OVERHEAD) {
    throw new Error('decryptFile: corrupted input (trailing bytes too short)');
  }
  return inOrder(count, async (index) =>
    kept(
      await openSlice(
        source,
        index * SEALED_CHUNK_SIZE,
        Math.min(size, (index + 1) * SEALED_CHUNK_SIZE),
        key,
      ),
    ),
  );
}

/**
 * Opens a sealed file into its plain chunks, in order, a few chunks at a time in the cipher
 * workers. A Blob is read chunk by chunk (in the workers), never whole; a caller that has the
 * bytes (a transfer as an ArrayBuffer) should hand them over as they are, and a caller that only
 * needs the bytes should keep the chunks rather than a Blob.
 */
export async function openFileChunks(
  sealed: Blob | ArrayBuffer | Uint8Array<ArrayBuffer>,
  key: CryptoKey,
): Promise<ArrayBuffer[]> {
  return openChunks(sealed, key, (plain) => plain);
}

/**
 * Opens a sealed file into a Blob of its plain chunks. Each chunk becomes a Blob of its own as
 * soon as it is open, as `encryptFile` does with sealed chunks, so its bytes are let go at once.
 */
export async function decryptFile(
  sealed: Blob | ArrayBuffer | Uint8Array<ArrayBuffer>,
  key: CryptoKey,
): Promise<Blob> {
  return new Blob(await openChunks(sealed, key, (plain) => new Blob([plain])));
}

export async function generateItemKey(): Promise<CryptoKey> {
  return crypto.subtle.generateKey({ name: 'AES-GCM', length: 256 }, true, ['encrypt', 'decrypt']);
}

/** Seals an item key's 32 raw bytes under the `FEK` with a fresh IV: 48 bytes out. */
export async function encryptItemKey(
  fek: CryptoKey,
  itemKey: CryptoKey,
): Promise<{ sealed: Bytes; iv: Bytes }> {
  const raw = await crypto.subtle.exportKey('raw', itemKey);
  const iv = randomBytes(IV_LENGTH);
  const sealed = new Uint8Array(await crypto.subtle.encrypt({ name: 'AES-GCM', iv }, fek, raw));
  return { sealed, iv };
}

export async function decryptItemKey(
  fek: CryptoKey,
  sealed: BufferSource,
  iv: BufferSource,
): Promise<CryptoKey> {
  const raw = await crypto.subtle.decrypt({ name: 'AES-GCM', iv }, fek, sealed);
  return crypto.subtle.importKey('raw', raw, { name: 'AES-GCM' }, true, ['encrypt', 'decrypt']);
}
