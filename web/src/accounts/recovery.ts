// Getting back in with the recovery key: it proves the account and unwraps the master key in
// place of the password; then a new password re-wraps the key and replaces the old verifier.
// The recovery key and its wrap stay valid.
import { base64ToBytes, bufferToBase64 } from '../crypto/codecs';
import { forgetKeyCopies, saveDexieCacheKey, saveNsec } from '../crypto/key-vault';
import {
  deriveAuthKey,
  deriveDexieCacheKey,
  generatePublicSalt,
  isPublicSalt,
  unwrapFek,
  wrapFek,
} from '../crypto/keys';
import { jsonOrEmpty, postAuth, serverText, textField } from '../platform/auth-request';
import { storeFekAndEnsureKeypair } from './finish-sign-in';
import { localDataResetDone } from './local-data-reset';
import { writeSignedInMarker } from './signed-in-marker';
import { validatePassword } from './validate-password';

/** Step 1: resolves to the unlocked `FEK`, which the page keeps until step 2 ends. */
export async function recoverVault(
  emailInput: string,
  keyInput: string,
  captchaToken: string,
): Promise<CryptoKey> {
  const email = emailInput.trim().toLowerCase();
  const recoveryKey = keyInput.trim();
  if (!email || !recoveryKey) throw new Error('Email and recovery key are both required.');

  const preAuth = await postAuth('auth/recovery/pre-auth', { email });
  const salt = preAuth.ok ? (await jsonOrEmpty(preAuth)).recovery_public_salt : undefined;
  if (!preAuth.ok || !isPublicSalt(salt)) throw new Error('Recovery pre-auth failed.');
  const recoveryAuthKey = await deriveAuthKey(recoveryKey, salt);

  const body: Record<string, unknown> = { email, recovery_auth_key: recoveryAuthKey };
  if (captchaToken) body.cf_turnstile_response = captchaToken;
  const verify = await postAuth('auth/recovery/verify', body);
  const answer = (await verify.json()) as Record<string, unknown>;
  if (!verify.ok) throw new Error(serverText(answer, 'Recovery failed.'));

  let fek: CryptoKey;
  try {
    fek = await unwrapFek(
      base64ToBytes(String(answer.encrypted_efk_recovery_hex ?? '')),
      base64ToBytes(String(answer.recovery_salt_hex ?? '')),
      recoveryKey,
    );
  } catch (error) {
    forgetKeyCopies();
    throw error;
  }
  await localDataResetDone();
  writeSignedInMarker({
    userId: textField(answer, 'user_id'),
    email,
    npub: textField(answer, 'npub'),
  });
  const nsec = textField(answer, 'encrypted_nsec');
  if (nsec) await saveNsec(nsec, email);
  await storeFekAndEnsureKeypair(fek, email);
  return fek;
}

/** Step 2: wraps the key under the new password and replaces the old one on the server. */
export async function resetPasswordAfterRecovery(
  fek: CryptoKey | null,
  password: string,
  confirmation: string,
  email: string,
): Promise<void> {
  if (!fek) throw new Error('Recovery state lost — please retry.');
  const check = validatePassword(password);
  if (!check.valid) throw new Error(check.message);
  if (password !== confirmation) throw new Error('Passwords do not match.');

  const newPublicSalt = generatePublicSalt();
  const newAuthKey = await deriveAuthKey(password, newPublicSalt);
  const wrap = await wrapFek(fek, password);
  const response = await postAuth('account/password', {
    new_auth_key: newAuthKey,
    new_public_salt: newPublicSalt,
    new_encrypted_efk_hex: bufferToBase64(wrap.encryptedEFK),
    new_salt_hex_efk: bufferToBase64(wrap.salt),
    recovery_flow: true,
  });
  if (!response.ok)
    throw new Error(serverText(await jsonOrEmpty(response), 'Password update failed.'));
  await saveDexieCacheKey(await deriveDexieCacheKey(password, newPublicSalt), email);
}
