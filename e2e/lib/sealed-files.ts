// Test files made the same way in the page and here (a seeded xorshift stream, so a 25 MiB file
// needs no fixture), and the opening of a stored object with Node's own AES-GCM: the item key
// unwrapped under the account's FEK, then each 10 MiB chunk ([IV][ciphertext][tag]) on its own.
import { createDecipheriv } from 'node:crypto';

export const CHUNK = 10485760;
export const SEALED_CHUNK = CHUNK + 28;

/** The page-side twin of `seededBytes`, as source text for `evaluate`. */
export const SEEDED_BYTES_JS = `(seed, size) => {
  const out = new Uint8Array(size);
  const words = new Uint32Array(out.buffer, 0, size >> 2);
  let x = seed >>> 0 || 1;
  for (let i = 0; i < words.length; i++) { x ^= x << 13; x >>>= 0; x ^= x >>> 17; x ^= x << 5; x >>>= 0; words[i] = x; }
  for (let i = words.length * 4; i < size; i++) { x ^= x << 13; x >>>= 0; x ^= x >>> 17; x ^= x << 5; x >>>= 0; out[i] = x & 255; }
  return out;
}`;

export function seededBytes(seed: number, size: number): Buffer {
  const out = Buffer.alloc(size);
  const words = new Uint32Array(out.buffer, out.byteOffset, size >> 2);
  let x = seed >>> 0 || 1;
  const step = () => {
    x ^= x << 13;
    x >>>= 0;
    x ^= x >>> 17;
    x ^= x << 5;
    x >>>= 0;
    return x;
  };
  for (let i = 0; i < words.length; i++) words[i] = step();
  for (let i = words.length * 4; i < size; i++) out[i] = step() & 255;
  return out;
}

function gcmOpen(key: Buffer, iv: Buffer, sealed: Buffer): Buffer {
  const decipher = createDecipheriv('aes-256-gcm', key, iv);
  decipher.setAuthTag(sealed.subarray(sealed.length - 16));
  return Buffer.concat([decipher.update(sealed.subarray(0, sealed.length - 16)), decipher.final()]);
}

/** The item key of a stored file: its `encrypted_file_key` opened under the FEK with its IV. */
export function unwrapItemKey(fek: Buffer, encryptedFileKeyHex: string, saltHex: string): Buffer {
  return gcmOpen(fek, Buffer.from(saltHex, 'hex'), Buffer.from(encryptedFileKeyHex, 'hex'));
}

/** The plain bytes of a sealed file: its chunks back to back, each opened on its own. */
export function openSealedFile(itemKey: Buffer, sealed: Buffer): Buffer {
  const plain: Buffer[] = [];
  for (let offset = 0; offset < sealed.length; offset += SEALED_CHUNK) {
    const chunk = sealed.subarray(offset, Math.min(offset + SEALED_CHUNK, sealed.length));
    plain.push(gcmOpen(itemKey, chunk.subarray(0, 12), chunk.subarray(12)));
  }
  return Buffer.concat(plain);
}

/** True when some 32-byte window of the plain file, taken at every MiB, appears in `stored`. */
export function holdsPlaintext(stored: Buffer, plain: Buffer): boolean {
  for (let at = 0; at + 32 <= plain.length; at += 1 << 20) {
    if (stored.includes(plain.subarray(at, at + 32))) return true;
  }
  return plain.length > 0 && plain.length < 32 && stored.includes(plain);
}
