// The account deletion page in three steps: the warning, the confirmation with the password and
// the typed phrase, and the receipt, from which the deletion can still be cancelled.
import { A, useNavigate } from '@solidjs/router';
import ArrowLeft from 'lucide-solid/icons/arrow-left';
import { Match, Show, Switch, createSignal, onCleanup } from 'solid-js';
import { TurnstileWidget } from '../ui/TurnstileWidget';
import {
  DELETION_PHRASE,
  canSubmitDeletion,
  cancelDeletion,
  localDateTime,
  scheduleDeletion,
  type DeletionReceipt,
} from './account-data';

type Step = 'warn' | 'confirm' | 'receipt';
// No captcha site key is configured for this form in this build.
const DELETE_CAPTCHA_SITE_KEY = '';

export function DeleteAccount() {
  const navigate = useNavigate();
  const [step, setStep] = createSignal<Step>('warn');
  const [password, setPassword] = createSignal('');
  const [phrase, setPhrase] = createSignal('');
  const [busy, setBusy] = createSignal(false);
  const [error, setError] = createSignal('');
  const [receipt, setReceipt] = createSignal<DeletionReceipt>({});
  const [cancelled, setCancelled] = createSignal(false);
  let captchaToken = '';
  let redirect: ReturnType<typeof setTimeout> | undefined;
  onCleanup(() => clearTimeout(redirect));

  const submit = async (event: SubmitEvent) => {
    event.preventDefault();
    if (!canSubmitDeletion(phrase(), password(), busy())) return;
    setBusy(true);
    setError('');
    try {
      setReceipt(await scheduleDeletion(password(), phrase(), captchaToken));
      setStep('receipt');
    } catch (e) {
      setError((e as Error).message);
    } finally {
      captchaToken = '';
      setBusy(false);
    }
  };

  const cancel = async () => {
    setBusy(true);
    setError('');
    try {
      await cancelDeletion();
      setCancelled(true);
      redirect = setTimeout(() => navigate('/dashboard', { replace: true }), 2000);
    } catch (e) {
      setError((e as Error).message);
    } finally {
      setBusy(false);
    }
  };

  const errorAlert = () => (
    <Show when={error()}>
      <div role="alert" class="alert alert-error" data-delete-error>
        {error()}
      </div>
    </Show>
  );

  return (
    <section
      class="page-enter mx-auto max-w-2xl p-4 sm:p-6"
      data-page="delete-account"
      data-step={step()}
    >
      <A href="/dashboard" class="btn btn-ghost btn-sm mb-2">
        <ArrowLeft size={16} aria-hidden="true" />
        Back
      </A>
      <h1 class="text-2xl font-bold text-error">Delete account</h1>
      <p class="mt-2 opacity-80">This permanently removes your account and all stored data.</p>
      <Switch>
        <Match when={step() === 'warn'}>
          <div role="alert" class="alert alert-error mt-6 flex-col items-start">
            <h2 class="font-bold">This action is irreversible</h2>
            <ul class="list-disc pl-5 text-sm">
              <li>
                All your encrypted files will be <strong>scheduled for permanent deletion</strong>{' '}
                and removed within 14 days.
              </li>
              <li>Your account, passkeys, sessions, and settings will be deleted immediately.</li>
              <li>
                After the deletion window you <strong>cannot recover your data</strong>.
              </li>
            </ul>
          </div>
          <p class="mt-4 text-sm">
            You will have up to 14 days to cancel the deletion via the dashboard or by contacting
            support.
          </p>
          <div class="mt-6 flex flex-wrap gap-3">
            <A href="/dashboard" class="btn btn-ghost">
              Never mind
            </A>
            <button
              type="button"
              class="btn btn-error"
              data-delete-continue
              onClick={() => setStep('confirm')}
            >
              I understand — continue
            </button>
          </div>
        </Match>
        <Match when={step() === 'confirm'}>
          <form
            class="mt-6 flex flex-col gap-4"
            id="delete-account-form"
            onSubmit={(e) => void submit(e)}
          >
            <label class="flex flex-col gap-1" for="del-password">
              <span class="text-sm font-medium">Confirm your password</span>
              <input
                id="del-password"
                type="password"
                class="input input-bordered w-full"
                placeholder="Your current password"
                autocomplete="current-password"
                required
                value={password()}
                onInput={(e) => setPassword(e.currentTarget.value)}
              />
            </label>
            <label class="flex flex-col gap-1" for="del-phrase">
              <span class="text-sm font-medium">
                Type <code class="font-mono">{DELETION_PHRASE}</code> to confirm
              </span>
              <input
                id="del-phrase"
                class="input input-bordered w-full font-mono"
                placeholder={DELETION_PHRASE}
                autocomplete="off"
                spellcheck={false}
                required
                value={phrase()}
                onInput={(e) => setPhrase(e.currentTarget.value)}
              />
            </label>
            <Show when={DELETE_CAPTCHA_SITE_KEY}>
              <TurnstileWidget
                siteKey={DELETE_CAPTCHA_SITE_KEY}
                action="delete-account"
                onToken={(t) => (captchaToken = t)}
              />
            </Show>
            {errorAlert()}
            <div class="flex flex-wrap gap-3">
              <button
                type="button"
                class="btn btn-ghost"
                disabled={busy()}
                onClick={() => setStep('warn')}
              >
                Back
              </button>
              <button
                type="submit"
                class="btn btn-error"
                data-delete-submit
                disabled={!canSubmitDeletion(phrase(), password(), busy())}
              >
                <Show when={!busy()} fallback={<span class="loading loading-spinner loading-sm" />}>
                  Delete my account
                </Show>
              </button>
            </div>
          </form>
        </Match>
        <Match when={step() === 'receipt'}>
          <Show when={cancelled()}>
            <div role="alert" class="alert alert-success mt-6" data-delete-cancelled>
              Deletion cancelled — your account has been restored. Redirecting…
            </div>
          </Show>
          <div class="card mt-6 border border-error bg-base-100 p-6 shadow" data-delete-receipt>
            <h2 class="text-lg font-bold text-error">Account deletion scheduled</h2>
            <p class="mt-2 text-sm">
              Your account and files are scheduled for permanent deletion on:
            </p>
            <p class="mt-2 font-mono text-2xl" data-delete-date>
              {receipt().scheduled_hard_deletion_at
                ? localDateTime(receipt().scheduled_hard_deletion_at)
                : 'within 14 days'}
            </p>
            <div class="divider" />
            <p class="text-sm">
              You can cancel this within the window below. After the deadline, recovery is
              impossible.
            </p>
            <div class="mt-3">{errorAlert()}</div>
            <div class="mt-4 flex flex-wrap gap-3">
              <button
                type="button"
                class="btn btn-outline"
                data-delete-cancel
                disabled={busy() || cancelled()}
                onClick={() => void cancel()}
              >
                <Show when={!busy()} fallback={<span class="loading loading-spinner loading-sm" />}>
                  Cancel deletion
                </Show>
              </button>
              <A href="/dashboard" class="btn btn-ghost">
                Back to dashboard
              </A>
            </div>
          </div>
        </Match>
      </Switch>
    </section>
  );
}
