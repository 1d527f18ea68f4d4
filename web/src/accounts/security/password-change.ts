// The password change of a signed-in account. The master key never changes: the key on this
// device is wrapped afresh under the new password, and the server swaps the password's verifier
// and wrap only when the current password's verifier matches. The recovery wrap, the chat secret
// and the local cache key stay as they are (the cache key is derived anew at the next sign-in).
import { bufferToBase64 } from '../../crypto/codecs';
import {
  deriveAuthKey,
  generatePublicSalt,
  isPublicSalt,
  requireFek,
  wrapFek,
} from '../../crypto/keys';
import { ACCOUNT_PASSWORD } from '../../platform/api';
import { jsonOrEmpty, postAuth } from '../../platform/auth-request';
import { apiErrorMessage, apiFetch } from '../../platform/client';
import { validatePassword } from '../validate-password';

export const PASSWORD_CHANGE_TEXTS = {
  noCurrent: 'Please enter your current password.',
  mismatch: 'Passwords do not match.',
  noSession: 'Missing user session context — please sign in again.',
  preAuthRefused: 'Could not verify current credentials.',
  refused: 'Failed to update password.',
  changed: 'Password changed! Your files are secure with the new password.',
} as const;

/** Changes the password; resolves once the server holds the new wrap, else fails with the text to show. */
export async function changePassword(
  current: string,
  next: string,
  confirmation: string,
): Promise<void> {
  if (!current) throw new Error(PASSWORD_CHANGE_TEXTS.noCurrent);
  const check = validatePassword(next);
  if (!check.valid) throw new Error(check.message);
  if (next !== confirmation) throw new Error(PASSWORD_CHANGE_TEXTS.mismatch);
  const fek = await requireFek();
  const email = localStorage.getItem('user_email');
  if (!email) throw new Error(PASSWORD_CHANGE_TEXTS.noSession);

  const preAuth = await postAuth('auth/pre-auth', { email });
  const salt = preAuth.ok ? (await jsonOrEmpty(preAuth)).public_salt : undefined;
  if (!preAuth.ok || !isPublicSalt(salt)) throw new Error(PASSWORD_CHANGE_TEXTS.preAuthRefused);

  const currentAuthKey = await deriveAuthKey(current, salt);
  const wrap = await wrapFek(fek, next);
  const newPublicSalt = generatePublicSalt();
  const newAuthKey = await deriveAuthKey(next, newPublicSalt);
  const response = await apiFetch(ACCOUNT_PASSWORD, {
    method: 'POST',
    json: {
      current_auth_key: currentAuthKey,
      new_auth_key: newAuthKey,
      new_public_salt: newPublicSalt,
      new_encrypted_efk_hex: bufferToBase64(wrap.encryptedEFK),
      new_salt_hex_efk: bufferToBase64(wrap.salt),
    },
  });
  if (!response.ok)
    throw new Error(apiErrorMessage(await jsonOrEmpty(response), PASSWORD_CHANGE_TEXTS.refused));
}
