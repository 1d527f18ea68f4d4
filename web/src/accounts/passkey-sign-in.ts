// Passkey sign-in: the passkey proves the account, the server answers the password wrap of the
// `FEK`, and the page unwraps it with the password (typed on the form, or asked for until it
// unlocks). The password never leaves the device.
//
// A key already on hand is reused only when it provably belongs to the account signing in: the
// vault must hold it for this e-mail, and it must open the account's sealed chat secret from the
// answer (AES-GCM refuses any other key). Otherwise the password unlocks, as on a new device.
import { base64ToBytes } from '../crypto/codecs';
import { loadFekOf, saveNsec } from '../crypto/key-vault';
import { unwrapFek } from '../crypto/keys';
import { decryptString } from '../crypto/sealed';
import { jsonOrEmpty, postAuth, serverText, textField } from '../platform/auth-request';
import {
  NO_SECURITY_KEY_TEXT,
  securityKeyPresent,
  webauthnAuthenticate,
} from '../platform/platform';
import { storeFekAndEnsureKeypair } from './finish-sign-in';
import { localDataResetDone } from './local-data-reset';
import { writeSignedInMarker } from './signed-in-marker';

export const PASSKEY_TEXTS = {
  noEmail: 'Please enter your email first.',
  challengeFailed: 'Passkey challenge failed.',
  noPasskey:
    'No passkey is enrolled on this account. Sign in with your password, then add one from Settings.',
  signInFailed: 'Passkey sign-in failed.',
  noWrap: 'Server did not return the wrap chain required to unlock this device.',
  formPasswordWrong:
    'The password entered on the sign-in form does not unlock this vault. Please re-enter it.',
  promptPasswordWrong:
    "Wrong password — try again, or use the Recovery Key flow if you've forgotten it.",
  unlockCancelled: 'Unlock cancelled.',
} as const;

export interface UnlockPrompt {
  headline: string;
  description: string;
  confirmText: string;
  cancelText: string;
  autocomplete: string;
  required: string;
}

export const UNLOCK_PROMPT: UnlockPrompt = {
  headline: 'Unlock your vault',
  description:
    'First passkey sign-in on this device — enter your vault password once to unlock your files. The password is not sent to the server.',
  confirmText: 'Unlock',
  cancelText: 'Cancel',
  autocomplete: 'current-password',
  required: 'Password is required.',
};

export interface PasskeyUi {
  showMessage(text: string): void;
  setLoading(on: boolean): void;
  clearPassword(): void;
  /** Asks for the vault password; null when the prompt was cancelled or dismissed. */
  askPassword(prompt: UnlockPrompt): Promise<string | null>;
  /** Replaces the current route. */
  navigate(path: string): void;
}

/** The native authenticator's "the user said no": no message for it. */
export function isCancellation(error: unknown): boolean {
  if (error === null || typeof error !== 'object')
    return typeof error === 'string' && /cancel/i.test(error);
  const { name, message } = error as { name?: unknown; message?: unknown };
  return name === 'NotAllowedError' || (typeof message === 'string' && /cancel/i.test(message));
}

function failureText(error: unknown, fallback: string): string {
  if (error instanceof Error && error.message) return error.message;
  if (typeof error === 'string' && error) return error;
  if (error !== null && typeof error === 'object') {
    const message = (error as { message?: unknown }).message;
    if (typeof message === 'string' && message) return message;
  }
  return fallback;
}

/** A test unwrap: a field that does not decode counts as a wrong password, like a failed unwrap. */
async function tryUnwrap(
  wrapped: string,
  salt: string,
  password: string,
): Promise<CryptoKey | null> {
  try {
    return await unwrapFek(base64ToBytes(wrapped), base64ToBytes(salt), password);
  } catch {
    return null;
  }
}

/** The vault's key for `email`, when it opens the account's sealed chat secret. */
async function keyOnHand(email: string, sealedNsec: string | undefined): Promise<CryptoKey | null> {
  if (!sealedNsec) return null;
  const key = await loadFekOf(email);
  if (!key) return null;
  try {
    await decryptString(sealedNsec, key);
    return key;
  } catch {
    return null;
  }
}

class Silent extends Error {}

export async function passkeySignIn(
  ui: PasskeyUi,
  formEmail: string,
  formPassword: string,
): Promise<void> {
  const email = (formEmail || localStorage.getItem('user_email') || '').trim();
  if (!email) {
    ui.showMessage(PASSKEY_TEXTS.noEmail);
    return;
  }
  ui.setLoading(true);
  try {
    const challenge = await postAuth('webauthn/authenticate/options', { email });
    const options = await jsonOrEmpty(challenge);
    if (!challenge.ok) throw new Error(serverText(options, PASSKEY_TEXTS.challengeFailed));
    if (options.has_passkey === false) {
      ui.showMessage(PASSKEY_TEXTS.noPasskey);
      return;
    }
    // Without a key the ceremony would end as a silent refusal: the user is told once instead.
    if ((await securityKeyPresent()) === false) {
      ui.showMessage(NO_SECURITY_KEY_TEXT);
      return;
    }
    const given = options.options as Record<string, unknown> | undefined;
    const publicKey =
      given && typeof given === 'object' && given.publicKey ? given.publicKey : given;
    let credential: Record<string, unknown>;
    try {
      credential = await webauthnAuthenticate<Record<string, unknown>>(
        window.location.origin,
        publicKey,
      );
    } catch (error) {
      if (isCancellation(error)) throw new Silent();
      throw error;
    }
    const verify = await postAuth('webauthn/authenticate', {
      challenge_id: options.challenge_id,
      response: { ...credential, type: 'public-key' },
    });
    const answer = await jsonOrEmpty(verify);
    if (!verify.ok) throw new Error(serverText(answer, PASSKEY_TEXTS.signInFailed));

    await localDataResetDone();
    const sealedNsec = textField(answer, 'encrypted_nsec', 'encryptedNsec');
    let fek = await keyOnHand(email, sealedNsec);
    if (!fek) {
      const wrapped = textField(answer, 'encrypted_efk_hex');
      const salt = textField(answer, 'salt_hex_efk');
      if (!wrapped || !salt) throw new Error(PASSKEY_TEXTS.noWrap);
      if (formPassword) {
        fek = await tryUnwrap(wrapped, salt, formPassword);
        if (!fek) {
          ui.showMessage(PASSKEY_TEXTS.formPasswordWrong);
          ui.clearPassword();
        }
      }
      while (!fek) {
        const password = await ui.askPassword(UNLOCK_PROMPT);
        if (password === null) throw new Error(PASSKEY_TEXTS.unlockCancelled);
        fek = await tryUnwrap(wrapped, salt, password);
        if (!fek) ui.showMessage(PASSKEY_TEXTS.promptPasswordWrong);
      }
    }
    await storeFekAndEnsureKeypair(fek, email);
    writeSignedInMarker({
      userId: textField(answer, 'user_id', 'userId'),
      email,
      npub: textField(answer, 'npub'),
    });
    if (sealedNsec) await saveNsec(sealedNsec, email);
    ui.navigate('/dashboard');
  } catch (error) {
    if (error instanceof Silent) return;
    console.error('Passkey sign-in error:', error);
    ui.showMessage(failureText(error, PASSKEY_TEXTS.signInFailed));
  } finally {
    ui.setLoading(false);
  }
}
