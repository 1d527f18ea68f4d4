// The shares this account created, with their expiry and a Revoke button each (no confirmation).
import { For, Show, createSignal } from 'solid-js';
import { API_BASE } from '../platform/api';
import { apiFetch } from '../platform/client';
import { ShareListFrame, createShareList } from './ShareListFrame';
import { failureText, shareApi, shareDate } from './share-rules';

interface OwnShare {
  share_id: string;
  file_id: string;
  mode: string;
  recipient_user_id?: string;
  require_passkey?: boolean;
  expires_at?: number;
}

export function MySharesView() {
  // A failed list shows in the same error line as a failed revoke.
  const { shares, loading, error, setError, load } = createShareList<OwnShare>(
    `${API_BASE}/shares`,
  );
  const [revoking, setRevoking] = createSignal<ReadonlySet<string>>(new Set());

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
      setError(failureText(failure));
    } finally {
      mark(id, false);
    }
  }

  return (
    <ShareListFrame
      page="my-shares"
      title="My shares"
      refreshLabel="Refresh"
      onRefresh={() => void load()}
      loading={loading()}
      error={error()}
      empty={shares().length === 0}
      emptyIcon="🔗"
      emptyTitle="No active shares"
      emptyText={
        'Right-click any file in your vault and pick "Create share link" to send someone an encrypted copy.'
      }
    >
      <For each={shares()}>
        {(share) => (
          <li
            class="flex items-center gap-3 rounded-box bg-base-100 p-3"
            data-share-id={share.share_id}
          >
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
                {share.mode === 'user'
                  ? `Recipient ${share.recipient_user_id ?? ''}`
                  : 'Public link'}{' '}
                · Expires {shareDate(share.expires_at)}
              </div>
            </div>
            <button
              type="button"
              class="btn btn-sm btn-outline btn-error"
              data-revoke
              disabled={revoking().has(share.share_id)}
              onClick={() => void revoke(share.share_id)}
            >
              <Show when={revoking().has(share.share_id)}>
                <span class="loading loading-spinner loading-xs" />
              </Show>
              Revoke
            </button>
          </li>
        )}
      </For>
    </ShareListFrame>
  );
}
