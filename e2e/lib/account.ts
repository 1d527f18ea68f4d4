// Accounts that tests seed through the stand-in's control port, from the stand-in tests' own
// sign-up material (random values: the tests sign in with the verifier, never with a password).
import { randomBytes } from 'node:crypto';
import { newAccount } from '../../local-service/test/account-material.ts';

export interface SeededAccount {
  email: string;
  authKey: string;
  fields: Record<string, unknown>;
}

/** Sign-up fields with `mfa_email: false`, so a login answers 200 without a mailed code. */
export function accountWithoutCode(
  email = `e2e-${randomBytes(4).toString('hex')}@example.test`,
): SeededAccount {
  const { authKey, fields } = newAccount(email);
  return { email, authKey, fields: { ...fields, mfa_email: false } };
}
