// The storage card of the account dialog and the drawer: the account's e-mail, how much of the
// storage is used, and the sign-out button.
import LogOut from 'lucide-solid/icons/log-out';
import Settings from 'lucide-solid/icons/settings';
import User from 'lucide-solid/icons/user';
import { Show, createSignal, onMount } from 'solid-js';
import { API_BASE } from '../platform/api';
import { CLIENT_VERSION } from '../platform/client';
import { useI18n } from '../ui/i18n';
import { signOut } from './sign-out';

export interface StorageUsageCardProps {
  id?: string;
  showSettings?: boolean;
  userClickable?: boolean;
  enableFetching?: boolean;
  ref?: (handle: { refresh: () => Promise<void> }) => void;
}

const GIB = 1024 ** 3;

function openAccountDialog(): void {
  const drawer = document.getElementById('drawer-toggle') as HTMLInputElement | null;
  if (drawer) drawer.checked = false;
  (document.getElementById('account-dialog') as HTMLDialogElement | null)?.showModal?.();
}

export function StorageUsageCard(props: StorageUsageCardProps) {
  const [t] = useI18n();
  const email = localStorage.getItem('user_email') ?? '';
  const [loading, setLoading] = createSignal(false);
  const [failed, setFailed] = createSignal(false);
  const [figures, setFigures] = createSignal<{
    used: string;
    total: string;
    fraction: number;
  } | null>(null);

  const refresh = async () => {
    if (props.enableFetching === false) return;
    setLoading(true);
    setFailed(false);
    try {
      const response = await fetch(`${API_BASE}/account/profile`, {
        credentials: 'include',
        headers: { 'X-Client-Version': CLIENT_VERSION },
      });
      if (!response.ok) throw new Error(`account/profile ${response.status}`);
      const profile = (await response.json()) as {
        max_storage_size?: number;
        used_storage_size?: number;
      };
      const total = (Number(profile.max_storage_size) || 0) / GIB;
      const used = (Number(profile.used_storage_size) || 0) / GIB;
      const fraction = Math.min(1, Math.max(0.01, total > 0 ? used / total : 0));
      setFigures({ used: used.toFixed(2), total: total.toFixed(2), fraction });
    } catch (error) {
      console.error('storage figures not loaded', error);
      setFailed(true);
    } finally {
      setLoading(false);
    }
  };
  onMount(() => props.ref?.({ refresh }));

  const percent = () => Math.round((figures()?.fraction ?? 0) * 100);
  const barColour = () =>
    percent() >= 95 ? 'bg-error' : percent() >= 85 ? 'bg-warning' : 'bg-primary';
  const info = () => {
    const f = figures();
    if (loading() || !f) return failed() ? t('storage_info_error') : t('storage_loading');
    return t('storage_usage_text', { used: f.used, total: f.total });
  };

  return (
    <div id={props.id} class="card bg-base-200 p-4" data-storage-card>
      <p class="truncate font-medium">{email}</p>
      <div class="mt-2 flex items-center gap-3">
        <button
          type="button"
          class="btn btn-circle btn-sm"
          aria-label="User"
          disabled={props.userClickable === false}
          onClick={openAccountDialog}
        >
          <User size={18} aria-hidden="true" />
        </button>
        <div class="flex-1">
          <div
            id="storage-progress"
            role="progressbar"
            aria-valuemin={0}
            aria-valuemax={100}
            aria-valuenow={percent()}
            class="h-2 w-full overflow-hidden rounded bg-base-300"
          >
            <div
              class={`h-full ${barColour()}`}
              style={{
                width: `${figures() ? Math.max(2, percent()) : 0}%`,
                transition: 'width 500ms ease-out, background-color 500ms ease-out',
              }}
            />
          </div>
          <p id="storage-info" class="mt-1 text-xs">
            {info()}
          </p>
        </div>
        <Show when={props.showSettings !== false}>
          <button
            type="button"
            class="btn btn-circle btn-sm"
            aria-label="Settings"
            onClick={openAccountDialog}
          >
            <Settings size={18} aria-hidden="true" />
          </button>
        </Show>
      </div>
      <button
        type="button"
        class="btn btn-outline btn-sm mt-3 w-full"
        data-testid="logout-button"
        onClick={() => signOut()}
      >
        <LogOut size={16} aria-hidden="true" />
        {t('storage_logout')}
      </button>
    </div>
  );
}
