// The shares this account created, with their expiry and a Revoke button each (no confirmation).
import { For, Show, createSignal, onMount } from 'solid-js';
import { API_BASE } from '../platform/api';
import { apiFetch } from '../platform/client';
import { AuthPageShell } from '../shell/AuthPageShell';
import { EmptyList, ListHeader } from './ListHeader';
import { shareApi, shareDate } from './share-rules';

interface OwnShare {
  share_id: string;
  file_id: string;
  mode: string;
  recipient_user_id?: string;
  require_passkey?: boolean;
  expires_at?: number;
}

const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

export function MySharesView() {
  const [shares, setShares] = createSignal<OwnShare[]>([]);
  const [loading, setLoading] = createSignal(true);
  const [error, setError] = createSignal<string | null>(null);
  const [revoking, setRevoking] = createSignal<ReadonlySet<string>>(new Set());

  async function load(): Promise<void> {
    setLoading(true);
    try {
      const answer = await apiFetch(`${API_BASE}/shares`, { method: 'GET' });
      if (!answer.ok) throw new Error(`list ${answer.status}`);
      const body = (await answer.json()) as { shares?: unknown };
      setShares(Array.isArray(body.shares) ? (body.shares as OwnShare[]) : []);
    } catch (failure) {
      // A failed list shows in the same error line as a failed revoke.
      setError(messageOf(failure));
    } finally {
      setLoading(false);
    }
  }

  const mark = (id: string, on: boolean) =>
    setRevoking((all) => {
      const next = new Set(all);
      if (on) next.add(id);
      else next.delete(id);
      return next;
    });

  async function revoke(id: string): Promise<void> {
    mark(id, true);
    setError(null);
    try {
      const answer = await apiFetch(shareApi(id), { method: 'DELETE' });
      if (!answer.ok) throw new Error(`revoke ${answer.status}`);
      await load();
    } catch (failure) {
      setError(messageOf(failure));
    } finally {
      mark(id, false);
    }
  }

  onMount(() => void load());

  return (
    <AuthPageShell>
      <section class="card w-full max-w-2xl bg-base-200 p-4 shadow" data-page="my-shares">
        <ListHeader title="My shares" refreshLabel="Refresh" onRefresh={() => void load()} />
        <Show when={loading()}>
          <span class="loading loading-spinner m-4 self-center" />
        </Show>
        <Show when={error()}>
          <p class="text-sm text-error" data-page-error>
            {error()}
          </p>
        </Show>
        <Show when={!loading() && shares().length === 0}>
          <EmptyList icon="🔗" title="No active shares" text={'Right-click any file in your vault and pick "Create share link" to send someone an encrypted copy.'} />
        </Show>
        <ul class="mt-2 flex flex-col gap-2">
          <For each={shares()}>
            {(share) => (
              <li class="flex items-center gap-3 rounded-box bg-base-100 p-3" data-share-id={share.share_id}>
                <span aria-hidden="true">🔗</span>
                <div class="min-w-0 flex-1">
                  <div class="flex items-center gap-2">
                    <span class="truncate font-mono text-sm">{share.file_id}</span>
                    <span class="badge badge-sm">{share.mode.toUpperCase()}</span>
                    <Show when={share.require_passkey}>
                      <span class="badge badge-sm badge-outline">passkey</span>
                    </Show>
                  </div>
                  <div class="text-xs opacity-70">
                    {share.mode === 'user' ? `Recipient ${share.recipient_user_id ?? ''}` : 'Public link'} · Expires {shareDate(share.expires_at)}
                  </div>
                </div>
                <button type="button" class="btn btn-sm btn-outline btn-error" data-revoke disabled={revoking().has(share.share_id)} onClick={() => void revoke(share.share_id)}>
                  <Show when={revoking().has(share.share_id)}>
                    <span class="loading loading-spinner loading-xs" />
                  </Show>
                  Revoke
                </button>
              </li>
            )}
          </For>
        </ul>
      </section>
    </AuthPageShell>
  );
}
