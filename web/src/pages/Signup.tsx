// The sign-up page: an e-mail code first, then every key of the new account made on the device
// and registered; the recovery key is shown once before the dashboard.
import { A, useNavigate } from '@solidjs/router';
import { Show, createSignal } from 'solid-js';
import { LoginOtpDialog } from '../accounts/LoginOtpDialog';
import { EmailField } from '../accounts/EmailField';
import { createMessageToast } from '../accounts/MessageToast';
import { NewPasswordFields } from '../accounts/PasswordField';
import { RecoveryKeyDialog } from '../accounts/RecoveryKeyDialog';
import { registerAccount, requestRegistrationOtp } from '../accounts/register-account';
import { SubmitButton } from '../accounts/SubmitButton';
import { TurnstileWidget, captchaSiteKey } from '../ui/TurnstileWidget';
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
            <NewPasswordFields
              name="password"
              labels={[
                t('password_label') ?? 'Password',
                t('confirm_password_label') ?? 'Confirm Password',
              ]}
              values={[password(), confirmation()]}
              onInputs={[setPassword, setConfirmation]}
              visible={showPassword()}
              onToggle={() => setShowPassword((v) => !v)}
            />
            <TurnstileWidget
              siteKey={captchaSiteKey('signup')}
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
        title={t('otp_dialog_headline') || 'Confirm OTP'}
        description={t('otp_dialog_description') || 'Enter the OTP code sent to your email:'}
        confirmLabel={t('otp_confirm_button') || 'Confirm'}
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
