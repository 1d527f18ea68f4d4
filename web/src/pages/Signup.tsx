// The sign-up page: an e-mail code first, then every key of the new account made on the device
// and registered; the recovery key is shown once before the dashboard.
import { A, useNavigate } from '@solidjs/router';
import { Show, createSignal } from 'solid-js';
import { LoginOtpDialog } from '../accounts/LoginOtpDialog';
import { EmailField } from '../accounts/EmailField';
import { createMessageToast } from '../accounts/MessageToast';
import { PasswordField } from '../accounts/PasswordField';
import { RecoveryKeyDialog } from '../accounts/RecoveryKeyDialog';
import { registerAccount, requestRegistrationOtp } from '../accounts/register-account';
import { SubmitButton } from '../accounts/SubmitButton';
import { CAPTCHA_SETTINGS, TurnstileWidget } from '../ui/TurnstileWidget';
import { validatePassword } from '../accounts/validate-password';
import { loadSignupDictionary } from '../lang/loaders';
import { AuthPageShell } from '../ui/AuthPageShell';
import { usePageTranslation } from '../ui/usePageTranslation';

export default function Signup() {
  const t = usePageTranslation(loadSignupDictionary);
  const navigate = useNavigate();
  const message = createMessageToast();
  const [email, setEmail] = createSignal('');
  const [password, setPassword] = createSignal('');
  const [confirmation, setConfirmation] = createSignal('');
  const [showPassword, setShowPassword] = createSignal(false);
  const [loading, setLoading] = createSignal(false);
  const [captchaToken, setCaptchaToken] = createSignal('');
  const [codeOpen, setCodeOpen] = createSignal(false);
  const [codeDelay, setCodeDelay] = createSignal(120);
  const [recoveryKey, setRecoveryKey] = createSignal('');
  const [saveError, setSaveError] = createSignal('');

  const requestCode = async (): Promise<number> => {
    const result = await requestRegistrationOtp(email(), captchaToken());
    setCaptchaToken('');
    if (!result.ok) {
      message.show(result.message);
      return 0;
    }
    return result.retryAfter;
  };

  const submit = async (event: SubmitEvent) => {
    event.preventDefault();
    const check = validatePassword(password());
    if (!check.valid) return message.show(check.message!);
    if (password() !== confirmation())
      return message.show(t('error_password_mismatch') ?? 'The passwords do not match.');
    setLoading(true);
    try {
      const retryAfter = await requestCode();
      if (retryAfter > 0) {
        setCodeDelay(retryAfter);
        setCodeOpen(true);
      }
    } finally {
      setLoading(false);
    }
  };

  const register = async (code: string) => {
    if (code.length !== 6 || loading()) return;
    setLoading(true);
    try {
      const registration = await registerAccount(email(), password(), code);
      setCodeOpen(false);
      setSaveError(registration.saveError ?? '');
      setRecoveryKey(registration.recoveryKey);
    } catch (error) {
      message.show(error instanceof Error ? error.message : String(error));
    } finally {
      setCaptchaToken('');
      setLoading(false);
    }
  };

  return (
    <AuthPageShell>
      <div class="card w-full max-w-md bg-base-200 shadow-xl" data-reveal="pop" data-page="signup">
        <div class="card-body gap-4">
          <h1 class="card-title text-2xl" data-i18n="page_title">
            {t('page_title')}
          </h1>
          <form
            id="signup-form"
            class="flex flex-col gap-3"
            onSubmit={(event) => void submit(event)}
          >
            <EmailField label={t('email_label') ?? 'Email'} value={email()} onInput={setEmail} />
            <PasswordField
              name="password"
              label={t('password_label') ?? 'Password'}
              autocomplete="new-password"
              value={password()}
              onInput={setPassword}
              visible={showPassword()}
              onToggle={() => setShowPassword((v) => !v)}
            />
            <PasswordField
              name="confirm-password"
              label={t('confirm_password_label') ?? 'Confirm Password'}
              autocomplete="new-password"
              value={confirmation()}
              onInput={setConfirmation}
              visible={showPassword()}
            />
            <TurnstileWidget
              siteKey={CAPTCHA_SETTINGS.signup.enabled ? CAPTCHA_SETTINGS.signup.siteKey : ''}
              action="signup"
              onToken={setCaptchaToken}
            />
            <label class="label cursor-pointer justify-start gap-2">
              <input id="terms-checkbox" type="checkbox" class="checkbox" required />
              <span class="label-text">
                {t('terms_agreement')}
                <A href="/terms" class="link">
                  {t('terms_link')}
                </A>
              </span>
            </label>
            <SubmitButton busy={loading()} label={t('submit_button') ?? 'Confirm'} />
          </form>
          <p class="text-sm">
            <span data-i18n="login_prompt">{t('login_prompt')}</span>{' '}
            <A href="/signin" class="link">
              {t('login_link')}
            </A>
          </p>
        </div>
      </div>
      <LoginOtpDialog
        open={codeOpen()}
        initialDelay={codeDelay()}
        loading={loading()}
        title={t('otp_dialog_headline') ?? ''}
        description={t('otp_dialog_description') ?? ''}
        confirmLabel={t('otp_confirm_button') ?? ''}
        confirmId="confirm_otp_btn"
        resetCodeOnOpen={false}
        onClose={() => setCodeOpen(false)}
        onSubmit={register}
        onResend={requestCode}
      />
      <Show when={recoveryKey()}>
        <RecoveryKeyDialog
          recoveryKey={recoveryKey()}
          email={email()}
          saveError={saveError()}
          onCopied={message.show}
          onContinue={() => {
            setRecoveryKey('');
            navigate('/dashboard?suggest_passkey_activation=true', { replace: true });
          }}
        />
      </Show>
      <message.Toast />
    </AuthPageShell>
  );
}
