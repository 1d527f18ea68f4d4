// Step-up: when the server refuses a security change until the password is proven again, the
// page asks for the password (and the e-mail code when the account wants one), signs in afresh
// with them and sends the change once more. The password never leaves the device: only the
// verifier derived from it is sent. The sign-in requests are silent about 401, so a wrong
// password here fails the change instead of ending the session.
import { deriveAuthKey, isPublicSalt } from '../../crypto/keys';
import { AUTH_LOGIN, AUTH_PRE_AUTH } from '../../platform/api';
import { jsonOrEmpty } from '../../platform/auth-request';
import { apiErrorMessage, apiFetch } from '../../platform/client';
import { enableDialogCompat, type CompatDialog } from '../../ui/dialog-compat';
import { promptDialog } from '../../ui/dialogs';
import { OTP_LENGTH, digitsOf, fillFrom } from '../../ui/otp-code';
import { FreshAuthRequiredError } from './security-api';

export const STEP_UP_TEXTS = {
  noUser: 'No signed-in user found.',
  preAuthRefused: 'Could not verify the account.',
  wrongPassword: 'Incorrect password.',
  wrongCode: 'Incorrect verification code.',
  passwordCancelled: 'Re-authentication cancelled.',
  codeCancelled: 'Verification cancelled.',
  codeLength: 'Code must be 6 digits.',
} as const;

export interface StepUpPrompts {
  password: () => Promise<string>;
  code: () => Promise<string>;
}

/** The password prompt of the step-up; fails with the cancellation text unless confirmed. */
export function promptPassword(): Promise<string> {
  return new Promise((resolve, reject) => {
    promptDialog({
      headline: 'Confirm your password',
      description: 'For security, please re-enter your password to change this setting.',
      confirmText: 'Confirm',
      cancelText: 'Cancel',
      type: 'password',
      autocomplete: 'current-password',
      validator: (text) => (text ? true : 'Password is required.'),
      onConfirm: (text) => resolve(text),
      onCancel: () => reject(new Error(STEP_UP_TEXTS.passwordCancelled)),
    });
  });
}

const silentPost = (url: string, json: Record<string, unknown>) =>
  apiFetch(url, { method: 'POST', json, silentUnauthorized: true });

export async function reauthenticate(
  password: string,
  prompts: Pick<StepUpPrompts, 'code'> = { code: promptOtpCode },
): Promise<void> {
  const email = localStorage.getItem('user_email');
  if (!email) throw new Error(STEP_UP_TEXTS.noUser);
  const preAuth = await silentPost(AUTH_PRE_AUTH, { email });
  const salt = preAuth.ok ? (await jsonOrEmpty(preAuth)).public_salt : undefined;
  if (!preAuth.ok || !isPublicSalt(salt)) throw new Error(STEP_UP_TEXTS.preAuthRefused);
  const authKey = await deriveAuthKey(password, salt);
  const login = await silentPost(AUTH_LOGIN, { email, auth_key: authKey });
  if (login.status === 200) return;
  if (login.status === 202) {
    const code = await prompts.code();
    const confirmed = await silentPost(AUTH_LOGIN, { email, auth_key: authKey, otp_code: code });
    if (!confirmed.ok)
      throw new Error(apiErrorMessage(await jsonOrEmpty(confirmed), STEP_UP_TEXTS.wrongCode));
    return;
  }
  throw new Error(apiErrorMessage(await jsonOrEmpty(login), STEP_UP_TEXTS.wrongPassword));
}

/** Runs the change; a refusal for want of a fresh sign-in asks for the password and runs it once more. */
export async function withFreshAuth<T>(
  operation: () => Promise<T>,
  prompts: StepUpPrompts = { password: promptPassword, code: promptOtpCode },
): Promise<T> {
  try {
    return await operation();
  } catch (error) {
    if (!(error instanceof FreshAuthRequiredError)) throw error;
  }
  await reauthenticate(await prompts.password(), prompts);
  return operation();
}

/** The six-box code prompt of the step-up; fails with the cancellation text unless a code is verified. */
export function promptOtpCode(): Promise<string> {
  return new Promise((resolve, reject) => {
    const dialog = document.createElement('dialog') as CompatDialog;
    dialog.className = 'modal';
    dialog.dataset.testid = 'step-up-code';
    enableDialogCompat(dialog);
    const box = document.createElement('div');
    box.className = 'modal-box max-w-md';
    const title = document.createElement('h3');
    title.className = 'text-lg font-bold';
    title.textContent = 'Enter verification code';
    const line = document.createElement('p');
    line.className = 'mt-2 text-sm opacity-80';
    line.textContent = 'We emailed you a 6-digit code. Enter it to confirm this change.';
    const row = document.createElement('div');
    row.className = 'mt-4 flex justify-center gap-2';
    const boxes: HTMLInputElement[] = Array.from({ length: OTP_LENGTH }, (_, i) => {
      const input = document.createElement('input');
      input.type = 'password';
      input.inputMode = 'numeric';
      input.maxLength = OTP_LENGTH;
      input.className = 'input input-bordered h-12 w-10 text-center text-lg';
      input.setAttribute('aria-label', `Digit ${i + 1}`);
      if (i === 0) input.autocomplete = 'one-time-code';
      return input;
    });
    row.append(...boxes);
    const error = document.createElement('p');
    error.className = 'mt-2 min-h-5 text-sm text-error';
    const actions = document.createElement('div');
    actions.className = 'modal-action';
    const cancel = document.createElement('button');
    cancel.type = 'button';
    cancel.className = 'btn btn-ghost';
    cancel.textContent = 'Cancel';
    const verify = document.createElement('button');
    verify.type = 'button';
    verify.className = 'btn btn-primary';
    verify.textContent = 'Verify';
    actions.append(cancel, verify);
    box.append(title, line, row, error, actions);
    dialog.append(box);

    let done = false;
    const finish = (code: string | null) => {
      if (done) return;
      done = true;
      dialog.open = false;
      dialog.remove();
      if (code === null) reject(new Error(STEP_UP_TEXTS.codeCancelled));
      else resolve(code);
    };
    const code = () => boxes.map((b) => b.value).join('');
    const sync = () => {
      verify.disabled = code().length !== OTP_LENGTH;
      if (code().length === OTP_LENGTH) finish(code());
    };
    boxes.forEach((input, index) => {
      input.addEventListener('focus', () => input.select());
      input.addEventListener('input', () => {
        const digits = digitsOf(input.value);
        if (digits.length <= 1) {
          input.value = digits;
          if (digits && index < OTP_LENGTH - 1) boxes[index + 1]!.focus();
        } else {
          // Typed or pasted several digits: they spread over this box and the ones after it.
          const { boxes: filled, next } = fillFrom(
            boxes.map((b) => b.value),
            index,
            digits,
          );
          filled.forEach((value, i) => (boxes[i]!.value = value));
          boxes[Math.min(next, OTP_LENGTH - 1)]!.focus();
        }
        sync();
      });
      input.addEventListener('keydown', (event) => {
        if (event.key === 'Backspace' && input.value === '' && index > 0) {
          event.preventDefault();
          boxes[index - 1]!.value = '';
          boxes[index - 1]!.focus();
          sync();
        } else if (event.key === 'ArrowLeft' && index > 0) {
          event.preventDefault();
          boxes[index - 1]!.focus();
        } else if (event.key === 'ArrowRight' && index < OTP_LENGTH - 1) {
          event.preventDefault();
          boxes[index + 1]!.focus();
        }
      });
    });
    verify.addEventListener('click', () => {
      if (code().length !== OTP_LENGTH) error.textContent = STEP_UP_TEXTS.codeLength;
      else finish(code());
    });
    cancel.addEventListener('click', () => finish(null));
    // Escape, the backdrop or any other close is a cancel.
    dialog.addEventListener('close', () => finish(null));
    verify.disabled = true;
    document.body.append(dialog);
    dialog.open = true;
    boxes[0]!.focus();
  });
}
