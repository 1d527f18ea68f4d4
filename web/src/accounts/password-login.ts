// The password way in: the password never leaves the device. The page fetches the account's
// login salt, sends the derived verifier, and on success unwraps the master key locally.
//
// The verifier waiting for an e-mail code is as good as the password for signing in, so it is
// kept in this controller's memory only (never in session storage) and dropped when the code
// dialog is cancelled or the page goes. The cache key derived with it is saved only once the
// server has accepted the sign-in.
import { base64ToBytes, type Bytes } from '../crypto/codecs';
import { forgetKeyCopies, saveDexieCacheKey, saveNsec } from '../crypto/key-vault';
import { deriveAuthKey, deriveDexieCacheKey, isPublicSalt, unwrapFek } from '../crypto/keys';
import { jsonOrEmpty, postAuth, serverText, textField } from '../platform/auth-request';
import { clearLocalStorage } from '../platform/session';
import { storeFekAndEnsureKeypair } from './finish-sign-in';
import { localDataResetDone } from './local-data-reset';
import { OTP_RESEND_SECONDS } from './otp-rules';
import { writeSignedInMarker } from './signed-in-marker';

export interface LoginUi {
  showMessage(text: string): void;
  openCodeDialog(initialDelay: number): void;
  closeCodeDialog(): void;
  clearPassword(): void;
  setLoading(on: boolean): void;
  /** Replaces the current route. */
  navigate(path: string): void;
}

interface WaitingCode {
  authKey: string;
  cacheKey: Bytes | null;
}

export interface PasswordLogin {
  passwordLogin(email: string, password: string): Promise<void>;
  confirmLoginOtp(code: string, email: string, password: string): Promise<void>;
  resendLoginOtp(email: string): Promise<number>;
  /** The user closed the code dialog: the waiting verifier is dropped. */
  cancelCode(): void;
  /** The page goes away. */
  dispose(): void;
}

async function unwrapFromAnswer(
  answer: Record<string, unknown>,
  password: string,
): Promise<CryptoKey | null> {
  const wrapped = textField(answer, 'encrypted_efk_hex');
  const salt = textField(answer, 'salt_hex_efk');
  if (wrapped && salt) {
    try {
      return await unwrapFek(base64ToBytes(wrapped), base64ToBytes(salt), password);
    } catch (error) {
      console.error('FEK unwrap from v2 login response failed:', error);
      // No copy of an earlier key may stand in for this account's.
      forgetKeyCopies();
      return null;
    }
  }
  // The older pair of the same values; here a failure fails the sign-in.
  const olderWrapped = textField(answer, 'fileEncryptionKeyHash');
  const olderSalt = textField(answer, 'encryptionSalt');
  if (olderWrapped && olderSalt) {
    try {
      return await unwrapFek(base64ToBytes(olderWrapped), base64ToBytes(olderSalt), password);
    } catch (error) {
      forgetKeyCopies();
      throw error;
    }
  }
  return null;
}

/** Stores the keys and the marker of a 200 answer and leaves the page. */
export async function finishLogin(
  answer: Record<string, unknown>,
  password: string,
  email: string,
  afterCode: boolean,
  cacheKey: Bytes | null,
  navigate: (path: string) => void,
): Promise<void> {
  // The clearing started when the page opened must not delete what the dashboard opens next.
  await localDataResetDone();
  const fek = await unwrapFromAnswer(answer, password);
  if (cacheKey) await saveDexieCacheKey(cacheKey, email);
  if (fek) await storeFekAndEnsureKeypair(fek, email);
  writeSignedInMarker({
    userId: textField(answer, 'user_id', 'userId'),
    email,
    npub: textField(answer, 'npub'),
  });
  const nsec = textField(answer, 'encrypted_nsec', 'encryptedNsec');
  if (nsec) await saveNsec(nsec, email);
  navigate(afterCode ? '/dashboard?suggest_passkey_activation=true' : '/dashboard');
}

export function createPasswordLogin(ui: LoginUi): PasswordLogin {
  let waiting: WaitingCode | null = null;

  async function passwordLogin(email: string, password: string): Promise<void> {
    if (!email || !password) {
      ui.showMessage('Email and Password are required.');
      return;
    }
    ui.setLoading(true);
    try {
      const preAuth = await postAuth('auth/pre-auth', { email });
      const publicSalt = preAuth.ok ? (await jsonOrEmpty(preAuth)).public_salt : undefined;
      // A malformed salt would derive a verifier no server accepts: treat it as no answer.
      if (!preAuth.ok || !isPublicSalt(publicSalt))
        throw new Error('Could not fetch auth parameters.');
      const authKey = await deriveAuthKey(password, publicSalt);
      let cacheKey: Bytes | null = null;
      try {
        cacheKey = await deriveDexieCacheKey(password, publicSalt);
      } catch (error) {
        console.error('dexie-cache key derivation failed:', error);
      }
      const login = await postAuth('auth/login', { email, auth_key: authKey });
      if (login.status === 202) {
        waiting = { authKey, cacheKey };
        ui.openCodeDialog(OTP_RESEND_SECONDS);
        return;
      }
      const answer = await jsonOrEmpty(login);
      if (login.status !== 200) throw new Error(serverText(answer, 'Login failed.'));
      await finishLogin(answer, password, email, false, cacheKey, ui.navigate);
    } catch (error) {
      console.error('Error during login:', error);
      // Every key goes, the page's preferences too; inside the shell the page's cookies (the
      // consent choice among them) are kept in local storage as well, and those stay.
      clearLocalStorage();
      ui.clearPassword();
      ui.showMessage(error instanceof Error ? error.message : String(error));
    } finally {
      ui.setLoading(false);
    }
  }

  async function confirmLoginOtp(code: string, email: string, password: string): Promise<void> {
    if (code.length !== 6) return;
    const current = waiting;
    if (!current) {
      ui.showMessage('Session expired. Please sign in again.');
      ui.closeCodeDialog();
      return;
    }
    try {
      const login = await postAuth('auth/login', {
        email,
        auth_key: current.authKey,
        otp_code: code,
      });
      const answer = await jsonOrEmpty(login);
      if (login.status !== 200) {
        ui.showMessage(serverText(answer, 'Verification failed'));
        return;
      }
      await finishLogin(answer, password, email, true, current.cacheKey, ui.navigate);
      waiting = null;
      ui.closeCodeDialog();
    } catch (error) {
      console.error('Login verification error:', error);
      ui.showMessage('Login verification error.');
    }
  }

  async function resendLoginOtp(email: string): Promise<number> {
    const current = waiting;
    if (!current) return 0;
    try {
      const login = await postAuth('auth/login', { email, auth_key: current.authKey });
      if (login.status !== 202) return 0;
      ui.showMessage('New OTP code sent.');
      return OTP_RESEND_SECONDS;
    } catch {
      return 0;
    }
  }

  const drop = () => {
    waiting = null;
  };
  return { passwordLogin, confirmLoginOtp, resendLoginOtp, cancelCode: drop, dispose: drop };
}
