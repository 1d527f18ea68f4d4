// Sealed files made and opened in Node with its own AES-256-GCM, the way the page seals: a file is
// its 10 MiB chunks, each [12-byte IV][ciphertext][16-byte tag]; a name is the same seal in
// base64; an item key is its 32 raw bytes sealed under the account's `FEK`. Test files are made
// the same way in the page and here (a seeded xorshift stream, so a 25 MiB file needs no
// fixture). Files sealed here are registered through the stand-in's upload API, so the page
// finds them as if it had uploaded them.
import { createCipheriv, createDecipheriv, createHash, randomBytes } from 'node:crypto';
import type { PageDriver } from './page-driver.ts';
import { chunkExporting, webDist } from './browser.ts';
import { serviceUrls } from './service.ts';
import { until } from './wait.ts';

export const CHUNK = 10485760;
export const CHUNK_SIZE = CHUNK;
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

function seal(plain: Uint8Array, key: Buffer): Buffer {
  const iv = randomBytes(12);
  const cipher = createCipheriv('aes-256-gcm', key, iv);
  return Buffer.concat([iv, cipher.update(plain), cipher.final(), cipher.getAuthTag()]);
}

export function sealFile(plain: Uint8Array, key: Buffer): Buffer {
  const chunks: Buffer[] = [];
  for (let at = 0; at < plain.length || chunks.length === 0; at += CHUNK_SIZE) {
    chunks.push(seal(plain.subarray(at, Math.min(plain.length, at + CHUNK_SIZE)), key));
  }
  return Buffer.concat(chunks);
}

export const sha256 = (bytes: Uint8Array) => createHash('sha256').update(bytes).digest('hex');

/** The signed-in page's `FEK` as raw bytes (it is extractable by design). */
export async function pageFek(driver: PageDriver): Promise<Buffer> {
  const raw = await driver.evaluate<number[]>(
    `const qc = await import(args[0]); return [...new Uint8Array(await crypto.subtle.exportKey('raw', await qc.requireFek()))];`,
    chunkExporting(webDist(), 'crypto', 'requireFek'),
  );
  return Buffer.from(raw);
}

/**
 * Seals `plain` under a fresh item key and stores it in the root as the page would: upload init
 * and complete from the page (its session), the sealed bytes PUT from here. Answers the file id.
 */
export async function storeSealedFile(
  driver: PageDriver,
  fek: Buffer,
  name: string,
  plain: Uint8Array,
  /** Changes the sealed bytes before they are stored (a damaged chunk). */
  alter?: (sealed: Buffer) => void,
): Promise<string> {
  const itemKey = randomBytes(32);
  const sealed = sealFile(plain, itemKey);
  alter?.(sealed);
  const wrapIv = randomBytes(12);
  // Started in the page and polled: storing a large file can outlast a single driver call.
  const call = async (path: string, body: unknown) => {
    await driver.evaluate(
      `window.__qvnSeedCall = null;
       fetch(args[0] + '/' + args[1], { method: 'POST', credentials: 'include',
         headers: { 'Content-Type': 'application/json', 'X-Client-Version': '0.5.0' }, body: JSON.stringify(args[2]) })
         .then(async (res) => (window.__qvnSeedCall = { status: res.status, body: await res.json() }),
               (error) => (window.__qvnSeedCall = { status: 0, body: { error: String(error) } }));
       return null;`,
      serviceUrls.apiBase,
      path,
      body,
    );
    return until(
      `the answer of ${path}`,
      () =>
        driver.evaluate<{ status: number; body: Record<string, string> } | null>(
          `return window.__qvnSeedCall;`,
        ),
      {
        ms: 900_000,
      },
    );
  };
  // The item key's seal keeps its IV apart: the record carries the two as separate fields.
  const cipher = createCipheriv('aes-256-gcm', fek, wrapIv);
  const wrappedKey = Buffer.concat([cipher.update(itemKey), cipher.final(), cipher.getAuthTag()]);
  const init = await call('vault/uploads', { file_size: sealed.length, parent_folder_id: '' });
  if (init.status !== 200)
    throw new Error(`upload init: ${init.status} ${JSON.stringify(init.body)}`);
  const put = await fetch(init.body.presigned_url!, {
    method: 'PUT',
    body: new Uint8Array(sealed.buffer as ArrayBuffer, sealed.byteOffset, sealed.length),
    headers: { 'Content-Type': 'application/octet-stream' },
  });
  if (put.status !== 200) throw new Error(`storage PUT: ${put.status} ${await put.text()}`);
  const done = await call(`vault/uploads/${init.body.upload_id}/complete`, {
    upload_id: init.body.upload_id,
    temp_key: init.body.temp_key,
    file_name_ciphertext: seal(Buffer.from(name), itemKey).toString('base64'),
    file_size: sealed.length,
    file_type: 'document',
    parent_folder_id: '',
    encrypted_file_key: wrappedKey.toString('hex'),
    encrypted_file_key_salt: wrapIv.toString('hex'),
  });
  if (done.status !== 200)
    throw new Error(`upload complete: ${done.status} ${JSON.stringify(done.body)}`);
  return done.body.file_id ?? init.body.upload_id!;
}
