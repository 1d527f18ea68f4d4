// The sealed formats the service stores without being able to read them: `EncryptedString`
// (names, metadata, the chat secret key), `EncryptedChunk` (file contents, chunk by chunk; the
// sealed file is its chunks back to back), and `EncryptedItemKey`.
// Every seal is AES-256-GCM with a fresh random 12-byte IV and no associated data. The layout
// is fixed by what is already stored and what other clients read: no header, no chunk counter,
// chunk boundaries follow from sizes alone.
import { base64ToBytes, bufferToBase64, randomBytes, type Bytes } from './codecs';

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

export async function encryptChunk(chunk: ArrayBuffer | Blob, key: CryptoKey): Promise<EncryptedChunk> {
  const plain = chunk instanceof Blob ? await chunk.arrayBuffer() : chunk;
  const iv = randomBytes(IV_LENGTH);
  // The IV and the cipher's output go into the Blob as they are, without joining them first.
  return new Blob([iv, await crypto.subtle.encrypt({ name: 'AES-GCM', iv }, key, plain)]);
}

/** One multipart part of an upload is exactly one sealed chunk. */
export async function encryptPart(file: Blob, partIndex: number, key: CryptoKey): Promise<EncryptedChunk> {
  const start = partIndex * CHUNK_SIZE;
  const end = Math.min(start + CHUNK_SIZE, file.size);
  const emptyFileFirstPart = partIndex === 0 && file.size === 0;
  if (!Number.isInteger(partIndex) || partIndex < 0 || (start >= file.size && !emptyFileFirstPart)) {
    throw new Error(`encryptPart: partIndex ${partIndex} beyond EOF`);
  }
  return encryptChunk(file.slice(start, end), key);
}

// How many chunks of one file are handed to the cipher at once: the engine may run them on
// several threads, and a few in flight keep it busy without holding many more copies.
const SEAL_AHEAD = 4;

/**
 * Holds the whole sealed file in memory; large uploads seal part by part instead. The file is
 * read once and its chunks sealed from views of that one buffer: a slice, read and Blob per chunk
 * cost several times the cipher itself. Each chunk leaves as its IV and the cipher's own output
 * (ciphertext and tag), so no chunk is copied again before the one Blob that holds them all.
 */
export async function encryptFile(file: Blob, key: CryptoKey): Promise<Blob> {
  const plain = new Uint8Array(await file.arrayBuffer());
  const count = chunkCount(file.size);
  const pieces: BlobPart[] = new Array(count * 2);
  let next = 0;
  const worker = async () => {
    while (next < count) {
      const index = next++;
      const start = index * CHUNK_SIZE;
      const iv = randomBytes(IV_LENGTH);
      const view = plain.subarray(start, Math.min(start + CHUNK_SIZE, plain.length));
      pieces[2 * index] = iv;
      pieces[2 * index + 1] = await crypto.subtle.encrypt({ name: 'AES-GCM', iv }, key, view);
    }
  };
  await Promise.all(Array.from({ length: Math.min(SEAL_AHEAD, count) }, worker));
  return new Blob(pieces, { type: file.type });
}

// Chunks opened at once: enough to keep the platform's cipher busy between awaits.
const OPEN_AHEAD = 4;

/**
 * Opens a sealed file into its plain chunks, in order. Every chunk is opened from a view of the
 * sealed bytes: in the shell's web view a Blob read costs several times the cipher itself, so a
 * caller that has the bytes (a fetch or a transfer as an ArrayBuffer) should hand them over as
 * they are, and a caller that only needs the bytes should keep the chunks rather than a Blob.
 */
export async function openFileChunks(sealed: Blob | ArrayBuffer | Uint8Array<ArrayBuffer>, key: CryptoKey): Promise<ArrayBuffer[]> {
  const size = sealed instanceof Blob ? sealed.size : sealed.byteLength;
  if (size < CHUNK_OVERHEAD) throw new Error('decryptFile: input is too small to contain a chunk');
  const bytes =
    sealed instanceof Blob ? new Uint8Array(await sealed.arrayBuffer()) : sealed instanceof Uint8Array ? sealed : new Uint8Array(sealed);
  const count = Math.ceil(size / SEALED_CHUNK_SIZE);
  if (size - (count - 1) * SEALED_CHUNK_SIZE < CHUNK_OVERHEAD) {
    throw new Error('decryptFile: corrupted input (trailing bytes too short)');
  }
  const plain: Promise<ArrayBuffer>[] = [];
  const chunkAt = (index: number) =>
    open(bytes.subarray(index * SEALED_CHUNK_SIZE, Math.min(size, (index + 1) * SEALED_CHUNK_SIZE)), key);
  for (let index = 0; index < count; index++) {
    if (index >= OPEN_AHEAD) await plain[index - OPEN_AHEAD];
    const opened = chunkAt(index);
    // A failure is reported once, through Promise.all; the chunks still in flight must not be
    // left as unhandled rejections.
    opened.catch(() => undefined);
    plain.push(opened);
  }
  return Promise.all(plain);
}

/** Opens a sealed file; the plain chunks are kept until the blob is built. */
export async function decryptFile(sealed: Blob | ArrayBuffer | Uint8Array<ArrayBuffer>, key: CryptoKey): Promise<Blob> {
  return new Blob(await openFileChunks(sealed, key));
}

export async function generateItemKey(): Promise<CryptoKey> {
  return crypto.subtle.generateKey({ name: 'AES-GCM', length: 256 }, true, ['encrypt', 'decrypt']);
}

/** Seals an item key's 32 raw bytes under the `FEK` with a fresh IV: 48 bytes out. */
export async function encryptItemKey(fek: CryptoKey, itemKey: CryptoKey): Promise<{ sealed: Bytes; iv: Bytes }> {
  const raw = await crypto.subtle.exportKey('raw', itemKey);
  const iv = randomBytes(IV_LENGTH);
  const sealed = new Uint8Array(await crypto.subtle.encrypt({ name: 'AES-GCM', iv }, fek, raw));
  return { sealed, iv };
}

export async function decryptItemKey(fek: CryptoKey, sealed: BufferSource, iv: BufferSource): Promise<CryptoKey> {
  const raw = await crypto.subtle.decrypt({ name: 'AES-GCM', iv }, fek, sealed);
  return crypto.subtle.importKey('raw', raw, { name: 'AES-GCM' }, true, ['encrypt', 'decrypt']);
}
