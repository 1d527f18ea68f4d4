// The data export page: the account's last export request and a button for a new one (one per
// visit of the page). The server prepares the export and announces it by e-mail.
import { A } from '@solidjs/router';
import ArrowLeft from 'lucide-solid/icons/arrow-left';
import { Match, Show, Switch, createSignal, onMount } from 'solid-js';
import { localDateTime, readLastExport, requestExport, type LastExport } from './account-data';

const BADGES: Record<string, string> = {
  pending: 'badge-warning',
  processing: 'badge-info',
  ready: 'badge-success',
  failed: 'badge-error',
};

const capitalised = (text: string) => text.charAt(0).toUpperCase() + text.slice(1);

export function ExportData() {
  const [loading, setLoading] = createSignal(true);
  const [last, setLast] = createSignal<LastExport | null>(null);
  const [requesting, setRequesting] = createSignal(false);
  const [requested, setRequested] = createSignal<{ estimated_ready_at?: string } | null>(null);
  const [error, setError] = createSignal('');

  const load = async () => {
    setLast(await readLastExport());
    setLoading(false);
  };
  onMount(() => void load());

  const request = async () => {
    setRequesting(true);
    setError('');
    try {
      setRequested(await requestExport());
    } catch (e) {
      setError((e as Error).message);
    } finally {
      setRequesting(false);
    }
  };

  const status = () => last()?.status || 'unknown';
  return (
    <section class="page-enter mx-auto max-w-2xl p-4 sm:p-6" data-page="export-data">
      <A href="/dashboard" class="btn btn-ghost btn-sm mb-2">
        <ArrowLeft size={16} aria-hidden="true" />
        Back
      </A>
      <h1 class="text-2xl font-bold">Export my data</h1>
      <p class="mt-2 opacity-80">
        Download a copy of your personal data. Files are excluded (they are already in your vault).
        You will receive an email when the export is ready.
      </p>
      <div class="card mt-6 bg-base-100 p-4 shadow" data-export-last>
        <h2 class="font-semibold">Last export</h2>
        <Switch>
          <Match when={loading()}>
            <span class="loading loading-dots loading-md mt-2" data-export-loading />
          </Match>
          <Match when={!last()}>
            <p class="mt-2 text-sm opacity-80">No previous export.</p>
          </Match>
          <Match when={last()}>
            <div class="mt-2 flex flex-wrap items-center gap-3 text-sm" data-export-row>
              <span>Requested: {localDateTime(last()?.requested_at)}</span>
              <span
                class={`badge badge-sm ${BADGES[status()] ?? 'badge-neutral'}`}
                data-export-status={status()}
              >
                {capitalised(status())}
              </span>
              <Show when={last()?.download_url}>
                <a
                  class="btn btn-success btn-sm"
                  href={last()!.download_url}
                  download=""
                  target="_blank"
                  rel="noopener noreferrer"
                  data-export-download
                >
                  Download export
                </a>
              </Show>
            </div>
          </Match>
        </Switch>
      </div>
      <Show when={requested()}>
        <div class="card mt-4 border border-success bg-success/10 p-4" data-export-receipt>
          <p class="font-semibold text-success">Export requested</p>
          <p class="text-sm">Estimated ready: {localDateTime(requested()?.estimated_ready_at)}</p>
          <p class="text-sm opacity-80">
            We'll send a download link to your registered email address once processing is complete.
          </p>
        </div>
      </Show>
      <Show when={error()}>
        <div role="alert" class="alert alert-error mt-4" data-export-error>
          {error()}
        </div>
      </Show>
      <button
        type="button"
        class="btn btn-primary mt-4"
        data-testid="request-export-btn"
        disabled={requesting() || !!requested()}
        onClick={() => void request()}
      >
        <Show when={!requesting()} fallback={<span class="loading loading-spinner loading-sm" />}>
          {requested() ? 'Export requested' : 'Request new export'}
        </Show>
      </button>
      <p class="mt-6 text-xs opacity-70">
        An export includes your account metadata, your consent records and your session history.
        Vault file content is not included — download your files directly from the vault.
      </p>
    </section>
  );
}
