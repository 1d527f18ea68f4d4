// Handing a file's 32-byte item key to someone else without the server learning it: to an
// account by X25519 agreement with its public key, or to a password holder by Argon2id. Both
// seal with NaCl secretbox (XSalsa20-Poly1305); the blob layout is what peers already read.
import { xsalsa20poly1305 } from '@noble/ciphers/salsa.js';
import { x25519 } from '@noble/curves/ed25519.js';
import { API_BASE } from '../platform/api';
import { apiFetch } from '../platform/client';
import { argon2idOffThread } from './argon2';
import { base64ToBytes, bufferToBase64, bufferToHex, randomBytes, type Bytes } from './codecs';
import { requireFek } from './keys';

export const SECRETBOX_NONCE_BYTES = 24;
export const SHARE_SALT_BYTES = 16;

export const SHARE_KDF_PARAMS = Object.freeze({
  alg: 'argon2id',
  mem_kib: 65536,
  time: 3,
  par: 4,
} as const);
export type ShareKdfParams = { alg: string; mem_kib: number; time: number; par: number };

/** Standard base64 of [24-byte nonce][16-byte tag][ciphertext]. */
export type SecretboxBlob = string;

export interface X25519Keypair {
  pub: Bytes;
  priv: Bytes;
}

export interface ShareRecord {
  share_id: string;
  file_id: string;
  mode: 'user' | 'password';
  recipient_user_id?: string;
  sender_user_id?: string;
  ephemeral_pubkey?: string;
  wrapped_key: SecretboxBlob;
  salt?: string;
  kdf_params?: ShareKdfParams;
  expires_at: number;
  created_at?: string;
  require_passkey?: boolean;
}

/** [24-byte random nonce][16-byte tag][ciphertext]: NaCl secretbox without its zero padding. */
export function sealSecretbox(key: Uint8Array, plain: Uint8Array): Bytes {
  const nonce = randomBytes(SECRETBOX_NONCE_BYTES);
  const sealed = xsalsa20poly1305(key, nonce).encrypt(plain);
  const out = new Uint8Array(nonce.length + sealed.length);
  out.set(nonce);
  out.set(sealed, nonce.length);
  return out;
}

/** Fails with the cipher's own error when the blob does not authenticate under the key. */
export function openSecretbox(key: Uint8Array, blob: Uint8Array): Bytes {
  const nonce = blob.subarray(0, SECRETBOX_NONCE_BYTES);
  return Uint8Array.from(
    xsalsa20poly1305(key, nonce).decrypt(blob.subarray(SECRETBOX_NONCE_BYTES)),
  );
}

async function rawFek(fek: CryptoKey): Promise<Bytes> {
  return new Uint8Array(await crypto.subtle.exportKey('raw', fek));
}

const PROFILE_URL = `${API_BASE}/account/profile`;
const X25519_KEYS_URL = `${API_BASE}/account/x25519-keys`;

async function fetchOrRegisterKeypair(fek: CryptoKey): Promise<X25519Keypair> {
  const profileAnswer = await apiFetch(PROFILE_URL, { method: 'GET' });
  if (!profileAnswer.ok) throw new Error(`profile fetch ${profileAnswer.status}`);
  const profile = (await profileAnswer.json()) as {
    x25519_public_key?: string;
    encrypted_x25519_privkey?: string;
  };
  const secretboxKey = await rawFek(fek);

  if (profile.x25519_public_key && profile.encrypted_x25519_privkey) {
    try {
      return {
        pub: base64ToBytes(profile.x25519_public_key),
        priv: openSecretbox(secretboxKey, base64ToBytes(profile.encrypted_x25519_privkey)),
      };
    } catch {
      // Registering a new pair here would make every share received so far unopenable.
      throw new Error('x25519 private key cannot be opened with this account key');
    }
  }

  const priv = randomBytes(32);
  const pub = x25519.getPublicKey(priv);
  const answer = await apiFetch(X25519_KEYS_URL, {
    method: 'POST',
    json: {
      public_key: bufferToBase64(pub),
      encrypted_privkey: bufferToBase64(sealSecretbox(secretboxKey, priv)),
      salt: bufferToHex(randomBytes(16)),
    },
  });
  if (!answer.ok) throw new Error(`x25519-keys register ${answer.status} ${await answer.text()}`);
  return { pub: Uint8Array.from(pub), priv };
}

// One attempt per master key at a time: two racing callers would otherwise register two pairs.
let inFlight: { fek: CryptoKey; attempt: Promise<X25519Keypair> } | null = null;

export async function ensureX25519Keypair(): Promise<X25519Keypair> {
  const fek = await requireFek();
  if (inFlight && inFlight.fek === fek) return inFlight.attempt;
  const attempt = fetchOrRegisterKeypair(fek);
  const entry = { fek, attempt };
  inFlight = entry;
  const clear = () => {
    if (inFlight === entry) inFlight = null;
  };
  attempt.then(clear, clear);
  return attempt;
}

export function wrapKeyForRecipient(
  itemKey: Uint8Array,
  recipientPublicKey: string,
): { ephemeral_pubkey: string; wrapped_key: SecretboxBlob } {
  const ephemeralPriv = randomBytes(32);
  const ephemeralPub = x25519.getPublicKey(ephemeralPriv);
  const shared = x25519.getSharedSecret(ephemeralPriv, base64ToBytes(recipientPublicKey));
  const blob = sealSecretbox(shared, itemKey);
  ephemeralPriv.fill(0);
  return { ephemeral_pubkey: bufferToBase64(ephemeralPub), wrapped_key: bufferToBase64(blob) };
}

export function unwrapKeyFromSender(
  ephemeralPubkey: string,
  wrappedKey: SecretboxBlob,
  ownPrivateKey: Uint8Array,
): Bytes {
  const shared = x25519.getSharedSecret(ownPrivateKey, base64ToBytes(ephemeralPubkey));
  return openSecretbox(shared, base64ToBytes(wrappedKey));
}

export async function derivePasswordKek(
  password: string,
  salt?: Uint8Array,
): Promise<{ kek: Bytes; salt: Bytes; kdf_params: ShareKdfParams }> {
  const saltBytes = salt ? Uint8Array.from(salt) : randomBytes(SHARE_SALT_BYTES);
  const kek = await argon2idOffThread(new TextEncoder().encode(password), saltBytes, {
    t: SHARE_KDF_PARAMS.time,
    m: SHARE_KDF_PARAMS.mem_kib,
    p: SHARE_KDF_PARAMS.par,
    dkLen: 32,
  });
  return { kek, salt: saltBytes, kdf_params: { ...SHARE_KDF_PARAMS } };
}

export async function wrapKeyWithPassword(
  itemKey: Uint8Array,
  password: string,
): Promise<{ salt: string; kdf_params: ShareKdfParams; wrapped_key: SecretboxBlob }> {
  const { kek, salt, kdf_params } = await derivePasswordKek(password);
  return {
    salt: bufferToBase64(salt),
    kdf_params,
    wrapped_key: bufferToBase64(sealSecretbox(kek, itemKey)),
  };
}

/** The share's own `kdf_params` are not read: only the frozen set is ever derived with. */
export async function unwrapKeyWithPassword(
  password: string,
  salt: string,
  _kdfParams: unknown,
  wrappedKey: SecretboxBlob,
): Promise<Bytes> {
  const { kek } = await derivePasswordKek(password, base64ToBytes(salt));
  return openSecretbox(kek, base64ToBytes(wrappedKey));
}
