// The sign-in page: the password way in (with an e-mail code when the server asks for one).
// Opening it empties the key vault and deletes the other local databases of the origin.
import { A, useNavigate } from '@solidjs/router';
import { createSignal, onCleanup, onMount } from 'solid-js';
import { LoginOtpDialog } from '../accounts/LoginOtpDialog';
import { EmailField } from '../accounts/EmailField';
import { startLocalDataReset } from '../accounts/local-data-reset';
import { createMessageToast } from '../accounts/MessageToast';
import { CodeSubmitGate } from '../accounts/otp-rules';
import { PasswordField } from '../accounts/PasswordField';
import { createPasswordLogin } from '../accounts/password-login';
import { SubmitButton } from '../accounts/SubmitButton';
import { AuthPageShell } from '../shell/AuthPageShell';
import { useI18n } from '../shell/i18n';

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

  return (
    <AuthPageShell>
      <div class="card w-full max-w-md bg-base-200 shadow-xl" data-reveal="pop" data-page="signin">
        <div class="card-body gap-4">
          <h1 class="card-title text-2xl">{t('home_signin')}</h1>
          <form id="login-form" class="flex flex-col gap-3" onSubmit={submit}>
            {/* The Google button takes its place at the top of the form. */}
            <EmailField id="login-username" label="Email" value={email()} onInput={setEmail} disabled={loading()} />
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
            <button id="passkey-signin-button" type="button" class="btn btn-outline" disabled>
              Sign in with passkey
            </button>
            <A href="/recover" class="link text-sm">
              Forgot password? Use your recovery key.
            </A>
            <div class="divider">{t('or')}</div>
            <button id="register-button" type="button" class="btn btn-ghost" disabled={loading()} onClick={() => navigate('/signup')}>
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
        onSubmit={async (code) => {
          const next = gate.take(code);
          if (next) await login.confirmLoginOtp(next, email(), password());
        }}
        onResend={() => login.resendLoginOtp(email())}
        onResent={() => gate.reset()}
      />
      <message.Toast />
    </AuthPageShell>
  );
}
