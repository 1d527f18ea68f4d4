// Google sign-in: an ID token (natively inside the shell, from the provider's script in a
// browser) identifies the account to the server. A known account continues as a password
// sign-in with its e-mail filled in; a new one is registered on the spot with a vault password
// chosen on the device, where every key is made.
//
// The provider's script runs in the page's origin, which holds every key, so it is loaded only
// outside the shell and only once a Google sign-in starts.
import { saveNsec } from '../crypto/key-vault';
import { jsonOrEmpty, postAuth, serverText, textField } from '../platform/auth-request';
import { GOOGLE_CLIENT_ID, googleSignIn, isNativeShell } from '../platform/platform';
import { storeFekAndEnsureKeypair } from './finish-sign-in';
import { localDataResetDone } from './local-data-reset';
import { makePasswordKeys, passwordKeyFields } from './register-account';
import { writeSignedInMarker } from './signed-in-marker';
import { validatePassword } from './validate-password';

export const GOOGLE_TEXTS = {
  noIdToken: 'Google sign-in returned no idToken.',
  nativeFailed: 'Google sign-in was cancelled or failed.',
  notReady: 'Google sign-in is not ready yet. Try again in a moment.',
  unavailable: 'Google sign-in unavailable: ',
  dismissed: 'Google sign-in was dismissed.',
  codePrompt: 'Enter the 6-digit verification code we just emailed you',
  codeCancelled: 'Sign-in cancelled — verification required.',
  authFailed: 'Authentication failed.',
  welcome: 'Welcome! Please set a secure Vault Password to encrypt your data.',
  mismatch: 'Passwords do not match.',
  registrationFailed: 'Registration failed.',
} as const;

export type SignInMode = 'login' | 'social_unlock' | 'social_register';

export interface GoogleUi {
  showMessage(text: string): void;
  setLoading(on: boolean): void;
  setEmail(email: string): void;
  setMode(mode: SignInMode): void;
  /** Keeps the ID token of an account being registered. */
  setPendingToken(token: string): void;
  openRegistration(): void;
  closeRegistration(): void;
  setBusy(on: boolean): void;
  /** The web view's own text prompt; null when cancelled. */
  askText(question: string): string | null;
  navigate(path: string): void;
}

function errorMessage(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === 'string') return error;
  if (error !== null && typeof error === 'object') {
    const message = (error as { message?: unknown }).message;
    if (typeof message === 'string') return message;
  }
  return '';
}

export async function googleCredentialLogin(
  ui: GoogleUi,
  response: { credential?: unknown },
): Promise<void> {
  const token = typeof response?.credential === 'string' ? response.credential : '';
  ui.setLoading(true);
  try {
    let answer = await postAuth('auth/google', { id_token: token });
    let body = await jsonOrEmpty(answer);
    if (answer.status === 202 && body.mfa_required === 'email') {
      const code = (ui.askText(GOOGLE_TEXTS.codePrompt) ?? '').trim();
      if (!code) {
        ui.showMessage(GOOGLE_TEXTS.codeCancelled);
        return;
      }
      answer = await postAuth('auth/google', { id_token: token, otp_code: code });
      body = await jsonOrEmpty(answer);
    }
    const email = textField(body, 'email') ?? '';
    if (answer.status === 200) {
      ui.setEmail(email);
      ui.setMode('social_unlock');
    } else if (answer.status === 201) {
      ui.setEmail(email);
      ui.setPendingToken(token);
      ui.setMode('social_register');
      ui.showMessage(GOOGLE_TEXTS.welcome);
      ui.openRegistration();
    } else {
      throw new Error(serverText(body, GOOGLE_TEXTS.authFailed));
    }
  } catch (error) {
    ui.showMessage(errorMessage(error) || GOOGLE_TEXTS.authFailed);
  } finally {
    ui.setLoading(false);
  }
}

/** Inside the shell: the native sign-in, then the same road as a browser's credential. */
export async function nativeGoogleSignIn(ui: GoogleUi): Promise<void> {
  ui.setLoading(true);
  let token: unknown;
  try {
    token = (await googleSignIn()).idToken;
    if (typeof token !== 'string' || !token) throw new Error(GOOGLE_TEXTS.noIdToken);
  } catch (error) {
    ui.showMessage(errorMessage(error) || GOOGLE_TEXTS.nativeFailed);
    ui.setLoading(false);
    return;
  }
  await googleCredentialLogin(ui, { credential: token });
}

interface GoogleIdentity {
  initialize(options: {
    client_id: string;
    callback: (response: { credential?: unknown }) => void;
  }): void;
  prompt(listener?: (notification: PromptNotification) => void): void;
}

interface PromptNotification {
  isNotDisplayed?(): boolean;
  getNotDisplayedReason?(): string | undefined;
  isSkippedMoment?(): boolean;
  getSkippedReason?(): string | undefined;
}

function identityObject(): GoogleIdentity | undefined {
  return (window as unknown as { google?: { accounts?: { id?: GoogleIdentity } } }).google?.accounts
    ?.id;
}

let scriptLoad: Promise<GoogleIdentity | undefined> | null = null;

/** The provider's script, added to the page on first use (never inside the shell). */
export function loadGoogleIdentity(
  origin = __QVN_GOOGLE_ACCOUNTS_ORIGIN__,
): Promise<GoogleIdentity | undefined> {
  if (isNativeShell()) return Promise.resolve(undefined);
  const present = identityObject();
  if (present) return Promise.resolve(present);
  scriptLoad ??= new Promise((resolve) => {
    const script = document.createElement('script');
    script.src = `${origin}/gsi/client`;
    script.async = true;
    script.onload = () => resolve(identityObject());
    script.onerror = () => {
      script.remove();
      scriptLoad = null;
      resolve(undefined);
    };
    document.head.append(script);
  });
  return scriptLoad;
}

/** Outside the shell: the provider's own prompt, whose credential arrives at `googleCredentialLogin`. */
export async function browserGoogleSignIn(ui: GoogleUi): Promise<void> {
  const identity = await loadGoogleIdentity();
  if (!identity) {
    ui.showMessage(GOOGLE_TEXTS.notReady);
    return;
  }
  identity.initialize({
    client_id: GOOGLE_CLIENT_ID,
    callback: (response) => void googleCredentialLogin(ui, response),
  });
  identity.prompt((notification) => {
    const notDisplayed = notification.isNotDisplayed?.() === true;
    const skipped = notification.isSkippedMoment?.() === true;
    if (!notDisplayed && !skipped) return;
    const reason =
      (notDisplayed ? notification.getNotDisplayedReason?.() : undefined) ??
      notification.getSkippedReason?.();
    ui.showMessage(GOOGLE_TEXTS.unavailable + (reason || GOOGLE_TEXTS.dismissed));
  });
}

export function startGoogleSignIn(ui: GoogleUi): Promise<void> {
  return isNativeShell() ? nativeGoogleSignIn(ui) : browserGoogleSignIn(ui);
}

/** The registration dialog's confirm: every key made here, only wraps and verifiers sent. */
export async function googleRegister(
  ui: GoogleUi,
  idToken: string,
  email: string,
  password: string,
  confirmation: string,
): Promise<void> {
  ui.setBusy(true);
  try {
    const check = validatePassword(password);
    if (!check.valid) throw new Error(check.message);
    if (password !== confirmation) throw new Error(GOOGLE_TEXTS.mismatch);
    const keys = await makePasswordKeys(password);
    const { fek, encryptedNsec } = keys;
    const response = await postAuth('auth/google/register', {
      id_token: idToken,
      ...passwordKeyFields(keys),
    });
    const answer = await jsonOrEmpty(response);
    if (!response.ok) throw new Error(serverText(answer, GOOGLE_TEXTS.registrationFailed));
    ui.closeRegistration();
    await localDataResetDone();
    await storeFekAndEnsureKeypair(fek, email);
    writeSignedInMarker({ userId: textField(answer, 'user_id'), email });
    await saveNsec(encryptedNsec, email);
    ui.navigate('/dashboard?suggest_passkey_activation=true');
    ui.setMode('social_unlock');
  } catch (error) {
    console.error('Error:', error);
    ui.showMessage(errorMessage(error) || GOOGLE_TEXTS.registrationFailed);
  } finally {
    ui.setBusy(false);
  }
}
