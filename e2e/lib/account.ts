// Well-formed sign-up material for accounts that tests seed through the stand-in's control port.
// The values are random (the tests sign in with the verifier, never with a password), so no
// key derivation is needed to get a signed-in session.
import { randomBytes } from 'node:crypto';

const hex = (bytes: number) => randomBytes(bytes).toString('hex');
const b64 = (bytes: number) => randomBytes(bytes).toString('base64');
const bech32 = 'qpzry9x8gf2tvdw0s3jn54khce6mua7l';

export interface SeededAccount {
  email: string;
  authKey: string;
  fields: Record<string, unknown>;
}

/** Sign-up fields with `mfa_email: false`, so a login answers 200 without a mailed code. */
export function accountWithoutCode(email = `e2e-${hex(4)}@example.test`): SeededAccount {
  const authKey = hex(32);
  return {
    email,
    authKey,
    fields: {
      email,
      auth_key: authKey,
      public_salt: hex(32),
      encrypted_efk_hex: b64(40),
      salt_hex_efk: b64(16),
      encrypted_nsec: b64(91),
      npub: 'npub1' + Array.from(randomBytes(58), (b) => bech32[b % 32]).join(''),
      encrypted_efk_recovery_hex: b64(40),
      recovery_salt_hex: b64(16),
      recovery_auth_key: hex(32),
      recovery_public_salt: hex(32),
      mfa_email: false,
    },
  };
}
