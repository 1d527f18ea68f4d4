// The user shares addressed to this account. Open unwraps the item key with the account's X25519
// key (after a passkey check when the sender asked for one), then downloads, decrypts and saves
// the file; each row runs its own chain and shows its own status.
import { For, Show, createSignal } from 'solid-js';
import { API_BASE } from '../platform/api';
import { ShareListFrame, createShareList } from './ShareListFrame';
import { openReceivedShare, type OpenStatus, type ReceivedShare } from './open-share';
import { failureText, shareDate } from './share-rules';

type RowStatus = OpenStatus | 'saved' | 'idle' | 'error';

const STATUS_TEXT: Record<Exclude<RowStatus, 'idle'>, string> = {
  opening: 'Loading keys…',
  unlocking: 'Waiting for passkey…',
  downloading: 'Downloading…',
  decrypting: 'Decrypting…',
  saving: 'Saving…',
  saved: 'Saved ✓',
  error: 'Error',
};

/** Statuses of a chain still running: a second Open would start a second chain (and unlock). */
const RUNNING: ReadonlySet<RowStatus> = new Set([
  'opening',
  'unlocking',
  'downloading',
  'decrypting',
  'saving',
]);

export function SharedWithMeView() {
  const { shares, loading, error, load } = createShareList<ReceivedShare>(
    `${API_BASE}/shares/received`,
  );
  const [rows, setRows] = createSignal<Record<string, { status: RowStatus; error?: string }>>({});

  const setRow = (id: string, status: RowStatus, text?: string) =>
    setRows((all) => ({ ...all, [id]: { status, error: text } }));

  async function open(share: ReceivedShare): Promise<void> {
    if (RUNNING.has(rows()[share.share_id]?.status ?? 'idle')) return;
    try {
      const saved = await openReceivedShare(share, (status) => setRow(share.share_id, status));
      setRow(share.share_id, saved ? 'saved' : 'idle');
    } catch (failure) {
      setRow(share.share_id, 'error', failureText(failure));
    }
  }

  return (
    <ShareListFrame
      page="shared-with-me"
      title="Shared with me"
      refreshLabel="Refresh list"
      onRefresh={() => void load()}
      loading={loading()}
      error={error()}
      empty={!error() && shares().length === 0}
      emptyIcon="📬"
      emptyTitle="No shares yet"
      emptyText={"When another Quorvane user shares a file with your email, it'll appear here."}
    >
      <For each={shares()}>
        {(share) => {
          const row = () => rows()[share.share_id];
          const running = () => RUNNING.has(row()?.status ?? 'idle');
          return (
            <li class="rounded-box bg-base-100 p-3" data-share-id={share.share_id}>
              <div class="flex items-center gap-3">
                <span aria-hidden="true">📄</span>
                <div class="min-w-0 flex-1">
                  <div class="truncate font-mono text-sm">{share.file_id}</div>
                  <div class="text-xs opacity-70">
                    From {share.sender_user_id ?? ''} · Received {shareDate(share.created_at)} ·
                    Expires {shareDate(share.expires_at)}
                  </div>
                </div>
                <button
                  type="button"
                  class="btn btn-sm btn-primary"
                  data-open
                  disabled={running()}
                  onClick={() => void open(share)}
                >
                  <Show when={running()}>
                    <span class="loading loading-spinner loading-xs" />
                  </Show>
                  Open
                </button>
              </div>
              <Show when={row() && row()!.status !== 'idle'}>
                <p
                  class="mt-1 text-xs"
                  classList={{
                    'text-error': row()!.status === 'error',
                    'text-success': row()!.status === 'saved',
                    'opacity-70': !['error', 'saved'].includes(row()!.status),
                  }}
                  data-row-status={row()!.status}
                >
                  {STATUS_TEXT[row()!.status as Exclude<RowStatus, 'idle'>]}
                  {row()!.error ? `: ${row()!.error}` : ''}
                </p>
              </Show>
            </li>
          );
        }}
      </For>
    </ShareListFrame>
  );
}
