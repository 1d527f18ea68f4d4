// Password-based derivations and the wraps of the account's master key `FEK`. The iteration
// counts, hashes and the cache-key label are fixed by what the service and every device already
// store: changing any of them locks accounts out.
import { bufferToHex, isHexOfLength, randomBytes, type Bytes } from './codecs';

export const AUTH_KEY_ITERATIONS = 200000;
export const KEK_ITERATIONS = 500000;
export const CACHE_KEY_ITERATIONS = 200000;
export const CACHE_KEY_LABEL = 'zqx-local-store-v9';
export const PUBLIC_SALT_BYTES = 32;
export const KEK_SALT_BYTES = 16;
export const FEK_NOT_FOUND = 'Encryption key not found — please sign in again.';

const utf8 = new TextEncoder();

/** Server salts are 32 bytes as 64 hex digits; anything else must not reach a derivation. */
export function isPublicSalt(text: unknown): text is string {
  return isHexOfLength(text, PUBLIC_SALT_BYTES);
}

function saltBytes(text: string, allowEmpty: boolean): Bytes {
  if (allowEmpty && text === '') return new Uint8Array(0);
  // Deriving from a malformed salt would silently give a verifier no server accepts.
  if (!isPublicSalt(text)) throw new Error('salt is not 64 hex digits');
  const bytes = new Uint8Array(PUBLIC_SALT_BYTES);
  for (let i = 0; i < PUBLIC_SALT_BYTES; i++) bytes[i] = parseInt(text.slice(2 * i, 2 * i + 2), 16);
  return bytes;
}

async function pbkdf2(
  password: string,
  salt: Bytes,
  iterations: number,
  hash: string,
): Promise<Bytes> {
  const base = await crypto.subtle.importKey('raw', utf8.encode(password), 'PBKDF2', false, [
    'deriveBits',
  ]);
  return new Uint8Array(
    await crypto.subtle.deriveBits({ name: 'PBKDF2', salt, iterations, hash }, base, 256),
  );
}

/** The login verifier `auth_key`: 64 lower-case hex characters. */
export async function deriveAuthKey(password: string, saltHex: string): Promise<string> {
  return bufferToHex(
    await pbkdf2(password, saltBytes(saltHex, false), AUTH_KEY_ITERATIONS, 'SHA-256'),
  );
}

export async function deriveKek(password: string, salt: Bytes): Promise<CryptoKey> {
  const base = await crypto.subtle.importKey('raw', utf8.encode(password), 'PBKDF2', false, [
    'deriveKey',
  ]);
  return crypto.subtle.deriveKey(
    { name: 'PBKDF2', salt, iterations: KEK_ITERATIONS, hash: 'SHA-512' },
    base,
    { name: 'AES-KW', length: 256 },
    false,
    ['wrapKey', 'unwrapKey'],
  );
}

export interface WrappedFek {
  encryptedEFK: Bytes;
  salt: Bytes;
}

/** AES-KW of the raw `FEK` under a KEK from the password and a fresh 16-byte salt: 40 bytes. */
export async function wrapFek(fek: CryptoKey, password: string): Promise<WrappedFek> {
  const salt = randomBytes(KEK_SALT_BYTES);
  const kek = await deriveKek(password, salt);
  const encryptedEFK = new Uint8Array(await crypto.subtle.wrapKey('raw', fek, kek, 'AES-KW'));
  return { encryptedEFK, salt };
}

/** A wrong password fails here (AES-KW's integrity check), never yields a wrong key. */
export async function unwrapFek(wrapped: Bytes, salt: Bytes, password: string): Promise<CryptoKey> {
  const kek = await deriveKek(password, salt);
  return crypto.subtle.unwrapKey(
    'raw',
    wrapped,
    kek,
    'AES-KW',
    { name: 'AES-GCM', length: 256 },
    true,
    ['encrypt', 'decrypt', 'wrapKey', 'unwrapKey'],
  );
}

export async function generateFek(): Promise<CryptoKey> {
  return crypto.subtle.generateKey({ name: 'AES-GCM', length: 256 }, true, ['encrypt', 'decrypt']);
}

/** The local cache key; the label keeps it apart from the verifier of the same password. */
export async function deriveDexieCacheKey(password: string, saltHex: string): Promise<Bytes> {
  const publicSalt = saltBytes(saltHex, true);
  const label = utf8.encode(CACHE_KEY_LABEL);
  const salt = new Uint8Array(label.length + publicSalt.length);
  salt.set(label);
  salt.set(publicSalt, label.length);
  return pbkdf2(password, salt, CACHE_KEY_ITERATIONS, 'SHA-256');
}

/** 32 random bytes as 64 lower-case hex characters, shown to the user once. */
export function generateRecoveryKey(): string {
  return bufferToHex(randomBytes(32));
}

/** A fresh `public_salt`: 32 random bytes as 64 lower-case hex characters. */
export function generatePublicSalt(): string {
  return bufferToHex(randomBytes(PUBLIC_SALT_BYTES));
}

// Loaded on first use, so pages that never need a key do not load the vault.
let vaultAccess: Promise<typeof import('./key-vault-access')> | undefined;

export async function requireFek(): Promise<CryptoKey> {
  vaultAccess ??= import('./key-vault-access').catch((error: unknown) => {
    vaultAccess = undefined;
    throw error;
  });
  const { loadFek } = await vaultAccess;
  const fek = await loadFek();
  if (!fek) throw new Error(FEK_NOT_FOUND);
  return fek;
}
