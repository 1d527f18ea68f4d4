// Creating an account: every key is made on the device; the server receives only verifiers,
// wraps and the chat public key. The recovery key is handed back to be shown once.
import { bufferToBase64 } from '../crypto/codecs';
import { saveDexieCacheKey, saveNsec } from '../crypto/key-vault';
import {
  deriveAuthKey,
  deriveDexieCacheKey,
  generateFek,
  generatePublicSalt,
  generateRecoveryKey,
  wrapFek,
} from '../crypto/keys';
import { encryptString } from '../crypto/sealed';
import { errorText, jsonOrEmpty, postAuth, serverText, textField } from '../platform/auth-request';
import { generateChatIdentity } from './chat-identity';
import { storeFekAndEnsureKeypair } from './finish-sign-in';
import { localDataResetDone } from './local-data-reset';
import { OTP_RESEND_SECONDS } from './otp-rules';
import { writeSignedInMarker } from './signed-in-marker';

export type OtpRequestResult = { ok: true; retryAfter: number } | { ok: false; message: string };

export async function requestRegistrationOtp(
  email: string,
  captchaToken: string,
): Promise<OtpRequestResult> {
  try {
    const body: Record<string, unknown> = { email, scope: 'registration' };
    if (captchaToken) body.cf_turnstile_response = captchaToken;
    const response = await postAuth('auth/otp/request', body, false);
    const answer = await jsonOrEmpty(response);
    if (!response.ok) return { ok: false, message: serverText(answer, 'OTP request failed') };
    const retryAfter =
      typeof answer.retryAfter === 'number' && answer.retryAfter > 0
        ? answer.retryAfter
        : OTP_RESEND_SECONDS;
    return { ok: true, retryAfter };
  } catch (error) {
    return { ok: false, message: errorText(error, 'OTP request failed') };
  }
}

/**
 * A new account's key material of the password path, made in a fixed order as every client makes
 * it: login salt, verifier, `FEK`, chat key pair, sealed chat secret, password wrap.
 */
export async function makePasswordKeys(password: string) {
  const publicSalt = generatePublicSalt();
  const authKey = await deriveAuthKey(password, publicSalt);
  const fek = await generateFek();
  const chat = generateChatIdentity();
  const encryptedNsec = await encryptString(chat.nsec, fek);
  const passwordWrap = await wrapFek(fek, password);
  return { publicSalt, authKey, fek, chat, encryptedNsec, passwordWrap };
}

/** What every registration request carries of those keys: verifier, salt, wrap and chat key. */
export function passwordKeyFields(keys: Awaited<ReturnType<typeof makePasswordKeys>>) {
  return {
    auth_key: keys.authKey,
    public_salt: keys.publicSalt,
    encrypted_efk_hex: bufferToBase64(keys.passwordWrap.encryptedEFK),
    salt_hex_efk: bufferToBase64(keys.passwordWrap.salt),
    encrypted_nsec: keys.encryptedNsec,
    npub: keys.chat.npub,
  };
}

export interface Registration {
  /** Never sent to the server: once the account exists, losing it loses the way back in. */
  recoveryKey: string;
  /** Why the device could not keep the new account's keys, when it could not. */
  saveError?: string;
}

/**
 * Registers and signs the device in. It fails only while the account does not exist yet; once
 * the server has registered it, a failing local save is reported in the result instead, so the
 * recovery key is shown either way.
 */
export async function registerAccount(
  email: string,
  password: string,
  code: string,
): Promise<Registration> {
  const keys = await makePasswordKeys(password);
  const { publicSalt, fek, encryptedNsec } = keys;
  const recoveryKey = generateRecoveryKey();
  const recoveryPublicSalt = generatePublicSalt();
  const recoveryAuthKey = await deriveAuthKey(recoveryKey, recoveryPublicSalt);
  const recoveryWrap = await wrapFek(fek, recoveryKey);

  const response = await postAuth('auth/register', {
    email,
    ...passwordKeyFields(keys),
    encrypted_efk_recovery_hex: bufferToBase64(recoveryWrap.encryptedEFK),
    recovery_salt_hex: bufferToBase64(recoveryWrap.salt),
    recovery_auth_key: recoveryAuthKey,
    recovery_public_salt: recoveryPublicSalt,
    otp_code: code,
  });
  const answer = (await response.json()) as Record<string, unknown>;
  if (!response.ok) throw new Error(serverText(answer, 'Registration failed'));

  try {
    await localDataResetDone();
    await saveDexieCacheKey(await deriveDexieCacheKey(password, publicSalt), email);
    await storeFekAndEnsureKeypair(fek, email);
    writeSignedInMarker({ userId: textField(answer, 'user_id'), email });
    await saveNsec(encryptedNsec, email);
  } catch (error) {
    console.error('sign-up: the new account could not be stored on this device:', error);
    return { recoveryKey, saveError: errorText(error, String(error)) };
  }
  return { recoveryKey };
}
