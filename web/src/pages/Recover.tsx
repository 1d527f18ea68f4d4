// The recovery page: the recovery key unlocks the vault (step 1), then a new password replaces
// the old one (step 2). The unlocked key lives in this page's memory only, between the steps.
import { A, useNavigate } from '@solidjs/router';
import { Show, createSignal, onCleanup } from 'solid-js';
import { EmailField } from '../accounts/EmailField';
import { NewPasswordFields } from '../accounts/PasswordField';
import { recoverVault, resetPasswordAfterRecovery } from '../accounts/recovery';
import { SubmitButton } from '../accounts/SubmitButton';
import { TurnstileWidget, captchaSiteKey } from '../ui/TurnstileWidget';
import { AuthPageShell } from '../ui/AuthPageShell';

export default function Recover() {
  const navigate = useNavigate();
  const [step, setStep] = createSignal<1 | 2>(1);
  const [email, setEmail] = createSignal('');
  const [recoveryKey, setRecoveryKey] = createSignal('');
  const [password, setPassword] = createSignal('');
  const [confirmation, setConfirmation] = createSignal('');
  const [busy, setBusy] = createSignal(false);
  const [error, setError] = createSignal('');
  const [captchaToken, setCaptchaToken] = createSignal('');
  let fek: CryptoKey | null = null;
  onCleanup(() => {
    fek = null;
  });

  const unlock = async (event: SubmitEvent) => {
    event.preventDefault();
    setBusy(true);
    setError('');
    try {
      fek = await recoverVault(email(), recoveryKey(), captchaToken());
      setRecoveryKey('');
      setStep(2);
    } catch (failure) {
      setError(failure instanceof Error && failure.message ? failure.message : 'Recovery failed.');
    } finally {
      setCaptchaToken('');
      setBusy(false);
    }
  };

  const reset = async (event: SubmitEvent) => {
    event.preventDefault();
    setBusy(true);
    setError('');
    try {
      await resetPasswordAfterRecovery(
        fek,
        password(),
        confirmation(),
        email().trim().toLowerCase(),
      );
      fek = null;
      navigate('/dashboard', { replace: true });
    } catch (failure) {
      setError(
        failure instanceof Error && failure.message ? failure.message : 'Password update failed.',
      );
    } finally {
      setBusy(false);
    }
  };

  const ErrorAlert = () => (
    <Show when={error()}>
      <div role="alert" class="alert alert-error" data-testid="recover-error">
        <span>{error()}</span>
      </div>
    </Show>
  );

  return (
    <AuthPageShell>
      <div
        class="card w-full max-w-md bg-base-200 shadow-xl"
        data-reveal="pop"
        data-page="recover"
        data-step={step()}
      >
        <div class="card-body gap-4">
          <Show
            when={step() === 2}
            fallback={
              <>
                <h1 class="card-title text-2xl">Vault recovery</h1>
                <p>Enter your email and the recovery key you saved at signup.</p>
                <form class="flex flex-col gap-3" onSubmit={(event) => void unlock(event)}>
                  <EmailField label="Email" value={email()} onInput={setEmail} />
                  <label class="form-control w-full">
                    <span class="label-text mb-1">Recovery key</span>
                    <textarea
                      class="textarea textarea-bordered w-full font-mono"
                      name="recovery-key"
                      rows={3}
                      required
                      placeholder="64-hex-character recovery key shown at signup"
                      value={recoveryKey()}
                      onInput={(event) => setRecoveryKey(event.currentTarget.value)}
                    />
                  </label>
                  <TurnstileWidget
                    siteKey={captchaSiteKey('recovery')}
                    action="recovery"
                    onToken={setCaptchaToken}
                  />
                  <ErrorAlert />
                  <SubmitButton busy={busy()} label="Unlock vault" />
                  <A href="/signin" class="link text-sm">
                    Back to sign in
                  </A>
                </form>
              </>
            }
          >
            <h1 class="card-title text-2xl">Set a new password</h1>
            <p>
              Your vault is unlocked. Pick a new password — this will re-wrap your master key and
              replace the old password.
            </p>
            <form class="flex flex-col gap-3" onSubmit={(event) => void reset(event)}>
              <NewPasswordFields
                name="new-password"
                labels={['New password', 'Confirm new password']}
                values={[password(), confirmation()]}
                onInputs={[setPassword, setConfirmation]}
                visible={false}
              />
              <ErrorAlert />
              <SubmitButton busy={busy()} label="Set password and continue" />
            </form>
          </Show>
        </div>
      </div>
    </AuthPageShell>
  );
}
