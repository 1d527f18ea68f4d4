// Well-formed sign-up material with random values: everything an account's registration sends.
// The stand-in's contract tests sign up with it, and the end-to-end tests seed accounts with it
// through the control port (they sign in with the verifier, never with a password, so no key
// derivation is needed).
import { randomBytes } from 'node:crypto';

const hex = (bytes: number) => randomBytes(bytes).toString('hex');
const b64 = (bytes: number) => randomBytes(bytes).toString('base64');
const bech32 = 'qpzry9x8gf2tvdw0s3jn54khce6mua7l';
const npub = () => 'npub1' + Array.from(randomBytes(58), (b) => bech32[b % 32]).join('');

export interface Account {
  email: string;
  authKey: string;
  recoveryAuthKey: string;
  fields: Record<string, string>;
}

/** Everything a sign-up sends, with random but well-formed values. */
export function newAccount(email = `user-${hex(4)}@example.test`): Account {
  const authKey = hex(32);
  const recoveryAuthKey = hex(32);
  return {
    email,
    authKey,
    recoveryAuthKey,
    fields: {
      email,
      auth_key: authKey,
      public_salt: hex(32),
      encrypted_efk_hex: b64(40),
      salt_hex_efk: b64(16),
      encrypted_nsec: b64(91),
      npub: npub(),
      encrypted_efk_recovery_hex: b64(40),
      recovery_salt_hex: b64(16),
      recovery_auth_key: recoveryAuthKey,
      recovery_public_salt: hex(32),
    },
  };
}
