// The sign-in page: the password way in (with an e-mail code when the server asks for one), a
// passkey, and a Google account. Opening it empties the key vault and deletes the other local
// databases of the origin.
import { A, useNavigate } from '@solidjs/router';
import { Show, createSignal, onCleanup, onMount } from 'solid-js';
import { GoogleRegisterDialog } from '../accounts/GoogleRegisterDialog';
import {
  googleRegister,
  startGoogleSignIn,
  type GoogleUi,
  type SignInMode,
} from '../accounts/google-sign-in';
import { passkeySignIn, type PasskeyUi } from '../accounts/passkey-sign-in';
import { LoginOtpDialog } from '../accounts/LoginOtpDialog';
import { EmailField } from '../accounts/EmailField';
import { startLocalDataReset } from '../accounts/local-data-reset';
import { createMessageToast } from '../accounts/MessageToast';
import { CodeSubmitGate } from '../accounts/otp-rules';
import { PasswordField } from '../accounts/PasswordField';
import { createPasswordLogin } from '../accounts/password-login';
import { SubmitButton } from '../accounts/SubmitButton';
import { AuthPageShell } from '../ui/AuthPageShell';
import { promptDialog } from '../ui/dialogs';
import { useI18n } from '../ui/i18n';

export default function Signin() {
  const [t] = useI18n();
  const navigate = useNavigate();
  const message = createMessageToast();
  const [email, setEmail] = createSignal('');
  const [password, setPassword] = createSignal('');
  const [showPassword, setShowPassword] = createSignal(false);
  const [loading, setLoading] = createSignal(false);
  const [codeOpen, setCodeOpen] = createSignal(false);
  const [codeDelay, setCodeDelay] = createSignal(120);
  const gate = new CodeSubmitGate();
  const [mode, setMode] = createSignal<SignInMode>('login');
  const [pendingToken, setPendingToken] = createSignal('');
  const [newPassword, setNewPassword] = createSignal('');
  const [newConfirmation, setNewConfirmation] = createSignal('');
  const [registerBusy, setRegisterBusy] = createSignal(false);
  const [registerOpen, setRegisterOpen] = createSignal(false);

  const login = createPasswordLogin({
    showMessage: message.show,
    openCodeDialog: (delay) => {
      setCodeDelay(delay);
      gate.reset();
      setCodeOpen(true);
    },
    closeCodeDialog: () => setCodeOpen(false),
    clearPassword: () => setPassword(''),
    setLoading,
    navigate: (path) => navigate(path, { replace: true }),
  });

  const passkeyUi: PasskeyUi = {
    showMessage: message.show,
    setLoading,
    clearPassword: () => setPassword(''),
    askPassword: (prompt) =>
      new Promise((resolve) => {
        promptDialog({
          headline: prompt.headline,
          description: prompt.description,
          confirmText: prompt.confirmText,
          cancelText: prompt.cancelText,
          type: 'password',
          autocomplete: prompt.autocomplete,
          validator: (text) => (text ? true : prompt.required),
          onConfirm: (text) => resolve(text),
          onCancel: () => resolve(null),
        }).dataset.testid = 'unlock-prompt';
      }),
    navigate: (path) => navigate(path, { replace: true }),
  };

  const googleUi: GoogleUi = {
    showMessage: message.show,
    setLoading,
    setEmail,
    setMode,
    setPendingToken,
    openRegistration: () => setRegisterOpen(true),
    closeRegistration: () => setRegisterOpen(false),
    setBusy: setRegisterBusy,
    askText: (question) => window.prompt(question),
    navigate: (path) => navigate(path, { replace: true }),
  };

  const googleLabel = () => {
    const text = t('signin_with_google');
    return text && text !== 'signin_with_google' ? text : 'Continue with Google';
  };

  onMount(() => {
    const stored = localStorage.getItem('user_email');
    if (stored) setEmail(stored);
    void startLocalDataReset();
  });
  onCleanup(() => login.dispose());

  const submit = (event: SubmitEvent) => {
    event.preventDefault();
    if (loading()) return;
    void login.passwordLogin(email(), password());
  };

  const submitCode = async (code: string) => {
    const next = gate.take(code);
    if (next) await login.confirmLoginOtp(next, email(), password());
  };

  return (
    <AuthPageShell>
      <div class="card w-full max-w-md bg-base-200 shadow-xl" data-reveal="pop" data-page="signin">
        <div class="card-body gap-4">
          <h1 class="card-title text-2xl">{t('home_signin')}</h1>
          <form id="login-form" class="flex flex-col gap-3" onSubmit={submit}>
            <Show when={mode() !== 'social_register'}>
              <button
                id="google-signin-button"
                type="button"
                class="btn btn-outline w-full"
                disabled={loading()}
                onClick={() => void startGoogleSignIn(googleUi)}
              >
                <svg aria-hidden="true" width="18" height="18" viewBox="0 0 48 48">
                  <path
                    fill="#EA4335"
                    d="M24 9.5c3.5 0 6.7 1.2 9.2 3.6l6.9-6.9C35.9 2.4 30.3 0 24 0 14.6 0 6.6 5.4 2.7 13.3l8 6.2C12.6 13.6 17.8 9.5 24 9.5z"
                  />
                  <path
                    fill="#4285F4"
                    d="M46.1 24.5c0-1.6-.1-3.1-.4-4.5H24v9h12.4c-.5 2.9-2.2 5.3-4.6 6.9l7.3 5.7c4.3-3.9 7-9.8 7-17.1z"
                  />
                  <path
                    fill="#FBBC05"
                    d="M10.7 28.5c-.5-1.4-.8-2.9-.8-4.5s.3-3.1.8-4.5l-8-6.2C1 16.6 0 20.2 0 24s1 7.4 2.7 10.7l8-6.2z"
                  />
                  <path
                    fill="#34A853"
                    d="M24 48c6.5 0 11.9-2.1 15.9-5.8l-7.3-5.7c-2 1.4-4.7 2.3-8.6 2.3-6.2 0-11.4-4.1-13.3-9.8l-8 6.2C6.6 42.6 14.6 48 24 48z"
                  />
                </svg>
                {googleLabel()}
              </button>
              <EmailField
                id="login-username"
                label="Email"
                value={email()}
                onInput={(value) => {
                  setEmail(value);
                  if (mode() === 'social_unlock') setMode('login');
                }}
                disabled={loading()}
              />
            </Show>
            <PasswordField
              id="fileEncryptionPassword"
              name="password"
              label="Password"
              autocomplete="current-password"
              value={password()}
              onInput={setPassword}
              visible={showPassword()}
              onToggle={() => setShowPassword((v) => !v)}
              disabled={loading()}
            />
            <SubmitButton id="login-button" busy={loading()} label="Log in" />
            <button
              id="passkey-signin-button"
              type="button"
              class="btn btn-outline"
              disabled={loading()}
              onClick={() => void passkeySignIn(passkeyUi, email(), password())}
            >
              Sign in with passkey
            </button>
            <A href="/recover" class="link text-sm">
              Forgot password? Use your recovery key.
            </A>
            <div class="divider">{t('or')}</div>
            <button
              id="register-button"
              type="button"
              class="btn btn-ghost"
              disabled={loading()}
              onClick={() => navigate('/signup')}
            >
              {t('create_new_account')}
            </button>
          </form>
        </div>
      </div>
      <LoginOtpDialog
        open={codeOpen()}
        initialDelay={codeDelay()}
        title="Verification code"
        description="Enter the 6-digit code we emailed you."
        confirmLabel="Verify"
        resetCodeOnOpen
        onClose={() => {
          login.cancelCode();
          setCodeOpen(false);
        }}
        onSubmit={submitCode}
        onResend={() => login.resendLoginOtp(email())}
        onResent={() => gate.reset()}
      />
      <GoogleRegisterDialog
        open={registerOpen()}
        busy={registerBusy()}
        password={newPassword()}
        confirmation={newConfirmation()}
        onPassword={setNewPassword}
        onConfirmation={setNewConfirmation}
        onClose={() => setRegisterOpen(false)}
        onConfirm={() => {
          if (registerBusy()) return;
          void googleRegister(googleUi, pendingToken(), email(), newPassword(), newConfirmation());
        }}
      />
      <message.Toast />
    </AuthPageShell>
  );
}
