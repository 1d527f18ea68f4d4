// What the two share lists have in common: the page frame with its header (back to the vault,
// the title, a refresh button), the loading indicator, the error line and the empty state, and
// the list request, whose answer without an array counts as an empty list, and the list's state.
import { useNavigate } from '@solidjs/router';
import { ArrowLeft, RefreshCw } from 'lucide-solid';
import { Show, createSignal, onMount, type JSX } from 'solid-js';
import { apiFetch } from '../platform/client';
import { AuthPageShell } from '../ui/AuthPageShell';
import { failureText } from './share-rules';

async function fetchShareList<T>(url: string): Promise<T[]> {
  const answer = await apiFetch(url, { method: 'GET' });
  if (!answer.ok) throw new Error(`list ${answer.status}`);
  const body = (await answer.json()) as { shares?: unknown };
  return Array.isArray(body.shares) ? (body.shares as T[]) : [];
}

/**
 * A share list's state: its rows, whether a request is running, and the page's error line, which
 * a row's own failure may also fill.
 */
export function createShareList<T>(url: string) {
  const [shares, setShares] = createSignal<T[]>([]);
  const [loading, setLoading] = createSignal(true);
  const [error, setError] = createSignal<string | null>(null);

  async function load(): Promise<void> {
    setLoading(true);
    // A Refresh starts afresh: the last failure's text goes with it.
    setError(null);
    try {
      setShares(await fetchShareList<T>(url));
    } catch (failure) {
      setError(failureText(failure));
    } finally {
      setLoading(false);
    }
  }

  onMount(() => void load());
  return { shares, loading, error, setError, load };
}

function ListHeader(props: { title: string; refreshLabel: string; onRefresh: () => void }) {
  const navigate = useNavigate();
  return (
    <div class="flex items-center gap-2">
      <button
        type="button"
        class="btn btn-ghost btn-sm btn-circle"
        aria-label="Back to vault"
        onClick={() => navigate('/dashboard')}
      >
        <ArrowLeft size={18} aria-hidden={true} />
      </button>
      <h1 class="flex-1 text-xl font-bold">{props.title}</h1>
      <button
        type="button"
        class="btn btn-ghost btn-sm btn-circle"
        aria-label={props.refreshLabel}
        onClick={() => props.onRefresh()}
      >
        <RefreshCw size={18} aria-hidden={true} />
      </button>
    </div>
  );
}

/** The empty state of a list: an icon and two lines. */
function EmptyList(props: { icon: string; title: string; text: string }) {
  return (
    <div class="flex flex-col items-center gap-2 py-8 text-center" data-empty-list>
      <span class="text-4xl" aria-hidden="true">
        {props.icon}
      </span>
      <p class="font-semibold">{props.title}</p>
      <p class="text-sm opacity-70">{props.text}</p>
    </div>
  );
}

export interface ShareListFrameProps {
  page: string;
  title: string;
  refreshLabel: string;
  onRefresh: () => void;
  loading: boolean;
  error: string | null;
  empty: boolean;
  emptyIcon: string;
  emptyTitle: string;
  emptyText: string;
  children: JSX.Element;
}

export function ShareListFrame(props: ShareListFrameProps) {
  return (
    <AuthPageShell>
      <section class="card w-full max-w-2xl bg-base-200 p-4 shadow" data-page={props.page}>
        <ListHeader
          title={props.title}
          refreshLabel={props.refreshLabel}
          onRefresh={props.onRefresh}
        />
        <Show when={props.loading}>
          <span class="loading loading-spinner m-4 self-center" />
        </Show>
        <Show when={props.error}>
          <p class="text-sm text-error" data-page-error>
            {props.error}
          </p>
        </Show>
        <Show when={!props.loading && props.empty}>
          <EmptyList icon={props.emptyIcon} title={props.emptyTitle} text={props.emptyText} />
        </Show>
        <ul class="mt-2 flex flex-col gap-2">{props.children}</ul>
      </section>
    </AuthPageShell>
  );
}
