// Every secret the stand-in makes or checks. Verifiers are kept only as salted scrypt hashes;
// session ids, upload keys and codes only as hashes or MACs; every comparison is constant-time.
// The signing and code keys are derived from one per-run secret (random unless a test fixes it),
// so nothing here ships a built-in key.
import {
  createHash,
  createHmac,
  hkdfSync,
  randomBytes,
  randomInt,
  randomUUID,
  scryptSync,
  timingSafeEqual,
} from 'node:crypto';

export interface Keys {
  /** HMAC key of presigned storage URLs. */
  urlSigning: Buffer;
  /** HMAC key of stored one-time codes. */
  codeMac: Buffer;
}

export function deriveKeys(secret: Buffer = randomBytes(32)): Keys {
  const derive = (label: string) =>
    Buffer.from(hkdfSync('sha256', secret, Buffer.alloc(0), label, 32));
  return {
    urlSigning: derive('qvn-local-service url signing'),
    codeMac: derive('qvn-local-service codes'),
  };
}

const scryptParams = { N: 16384, r: 8, p: 1 } as const;

/** "scrypt$<salt hex>$<hash hex>" of a verifier text. */
export function hashVerifier(verifier: string): string {
  const salt = randomBytes(16);
  const hash = scryptSync(verifier, salt, 32, scryptParams);
  return `scrypt$${salt.toString('hex')}$${hash.toString('hex')}`;
}

export function verifierMatches(verifier: string, stored: string): boolean {
  const [kind, saltHex, hashHex] = stored.split('$');
  if (kind !== 'scrypt' || !saltHex || !hashHex) return false;
  const want = Buffer.from(hashHex, 'hex');
  const got = scryptSync(verifier, Buffer.from(saltHex, 'hex'), want.length, scryptParams);
  return timingSafeEqual(got, want);
}

export const sha256Hex = (data: string | Buffer) => createHash('sha256').update(data).digest('hex');

export function sameHash(aHex: string, bHex: string): boolean {
  const a = Buffer.from(aHex, 'hex');
  const b = Buffer.from(bHex, 'hex');
  return a.length === b.length && a.length > 0 && timingSafeEqual(a, b);
}

/** A new session id (32 random bytes, base64url) and the hash under which it is stored. */
export function newSessionId(): { id: string; hash: string } {
  const id = randomBytes(32).toString('base64url');
  return { id, hash: sha256Hex(id) };
}

export const newTempKey = () => randomBytes(32).toString('hex');
export const newId = () => randomUUID();

/** Six random decimal digits. */
export const newCode = () => String(randomInt(0, 1_000_000)).padStart(6, '0');

export const codeMac = (keys: Keys, code: string) =>
  createHmac('sha256', keys.codeMac).update(code).digest('hex');
