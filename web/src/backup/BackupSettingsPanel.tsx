// The automatic backup's settings in the account dialog: the device name, the queue's counts,
// the watched folders with their own counts and the actions on them. Inside the shell its figures
// are refreshed every 4000 ms; outside it the panel only says where the backup runs.
import { createSignal, For, onCleanup, onMount, Show } from 'solid-js';
import { open } from '../platform/dialog';
import { createNativeInvoker } from '../platform/native-invoke';
import { isNativeShell } from '../platform/platform';
import {
  backupWaitingReason,
  deviceBackupFolder,
  failureText,
  type BackupStatus,
  type DeviceInfo,
} from './backup-loop';

export const PANEL_REFRESH_MS = 4000;
export const DEVICE_NAME_MAX = 120;

export interface WatchedFolderRow {
  id: number;
  local_path: string;
  vault_folder_id: string;
  enabled: boolean;
  added_at: string;
  queued: number;
  done: number;
  error: number;
}

interface ScanReport {
  new_items: number;
  changed_items: number;
  skipped: number;
  errors: number;
}

const { invokeNative } = createNativeInvoker();

/** The account dialog's translator: the dictionary text of a key, else the English fallback. */
export type PanelTr = (key: string, fallback: string) => string;
const english: PanelTr = (_key, fallback) => fallback;

function Frame(props: { children: unknown; t: PanelTr }) {
  return (
    <div id="backup-settings" class="rounded-box p-4 ring-1 ring-base-300">
      <div class="mb-2 flex items-center gap-2">
        <span class="badge badge-warning badge-sm">
          {props.t('backup_experimental', 'EXPERIMENTAL')}
        </span>
        <span class="font-bold">{props.t('backup_title', 'Automatic backup')}</span>
      </div>
      {props.children as never}
    </div>
  );
}

function OutsideShell(props: { t: PanelTr }) {
  const t: PanelTr = (key, fallback) => props.t(key, fallback);
  return (
    <Frame t={t}>
      <p class="text-sm">
        {t('backup_outside_before', 'Auto-backup runs inside the native app. Grab it from ')}
        <a class="link link-primary" href="/#downloads">
          {t('backup_outside_link', 'Downloads')}
        </a>
        {t('backup_outside_after', ' on Windows or Android, sign in, and open this panel again.')}
      </p>
    </Frame>
  );
}

function InsideShell(props: { t: PanelTr }) {
  const t: PanelTr = (key, fallback) => props.t(key, fallback);
  const [identity, setIdentity] = createSignal<DeviceInfo>({
    device_id: '',
    device_name: '',
    paused: false,
  });
  const [folders, setFolders] = createSignal<WatchedFolderRow[]>([]);
  const [counts, setCounts] = createSignal<BackupStatus>({
    pending: 0,
    in_flight: 0,
    done: 0,
    error: 0,
  });
  const [busy, setBusy] = createSignal(false);
  const [error, setError] = createSignal<string | null>(null);
  const [editedName, setEditedName] = createSignal('');
  const [scanReport, setScanReport] = createSignal<string | null>(null);

  const fail = (e: unknown) => setError(failureText(e));

  async function refresh(): Promise<void> {
    try {
      const info = await invokeNative<DeviceInfo>('backup_device_info');
      setIdentity(info);
      if (editedName() === '') setEditedName(info.device_name);
      const watched = await invokeNative<unknown>('backup_list_watched');
      setFolders(Array.isArray(watched) ? (watched as WatchedFolderRow[]) : []);
      setCounts(await invokeNative<BackupStatus>('backup_status'));
    } catch (e) {
      fail(e);
    }
  }

  // Runs one action; a refresh follows only when its command succeeded.
  async function act(run: () => Promise<unknown>): Promise<void> {
    try {
      await run();
    } catch (e) {
      fail(e);
      return;
    }
    await refresh();
  }

  onMount(() => {
    void refresh();
    const timer = setInterval(() => void refresh(), PANEL_REFRESH_MS);
    onCleanup(() => clearInterval(timer));
  });

  // Adding and removing hold the panel busy and start with a clean error line; `run` answers
  // false when it had nothing to do (a cancelled folder dialog), so no refresh follows.
  async function busyAction(run: () => Promise<unknown>): Promise<void> {
    setBusy(true);
    setError(null);
    let changed = false;
    try {
      changed = (await run()) !== false;
    } catch (e) {
      fail(e);
    } finally {
      setBusy(false);
    }
    if (changed) await refresh();
  }

  const addFolder = () =>
    !busy() &&
    busyAction(async () => {
      const picked = await open({ directory: true, multiple: false });
      if (picked === null || picked === undefined) return false;
      const vaultFolderId = await deviceBackupFolder();
      return invokeNative('backup_add_watched', { localPath: String(picked), vaultFolderId });
    });

  const removeFolder = (id: number) =>
    busyAction(() => invokeNative('backup_remove_watched', { id }));

  const trimmedName = () => editedName().trim();
  const nameUnchanged = () => trimmedName() === '' || trimmedName() === identity().device_name;
  const saveName = () => {
    if (nameUnchanged()) return;
    const name = trimmedName();
    void act(() => invokeNative('backup_set_device_name', { name }));
  };

  const rescan = (id: number) =>
    act(async () => {
      const report = await invokeNative<ScanReport>('backup_scan_now', { id });
      setScanReport(
        `Scan: ${report.new_items} new, ${report.changed_items} changed, ${report.skipped} unchanged, ${report.errors} failed`,
      );
    });

  return (
    <Frame t={t}>
      <p class="mb-3 text-xs">
        {t('backup_intro_before', "Pick local folders and they'll sync to ")}
        <span class="font-mono" data-backup-target>
          Automatic uploads / {identity().device_name}
        </span>
        {t(
          'backup_intro_after',
          ' in your vault. Files are end-to-end encrypted before they leave the device, same as every other upload.',
        )}
      </p>
      <label class="mb-3 block">
        <span class="mb-1 block text-xs">{t('backup_device_name', 'Device name')}</span>
        <div class="join w-full">
          <input
            id="backup-device-name"
            type="text"
            class="input input-bordered input-sm join-item w-full"
            maxLength={DEVICE_NAME_MAX}
            value={editedName()}
            onInput={(e) => setEditedName(e.currentTarget.value)}
            onBlur={saveName}
          />
          <button
            type="button"
            id="backup-device-name-save"
            class="btn btn-primary btn-sm join-item"
            disabled={nameUnchanged()}
            onClick={saveName}
          >
            {t('save', 'Save')}
          </button>
        </div>
      </label>
      <div id="backup-counts" class="mb-3 flex flex-wrap items-center gap-1 text-xs">
        <span data-count="pending">
          {counts().pending}
          {t('backup_pending', ' pending')}
        </span>
        <span>·</span>
        <span data-count="in_flight">
          {counts().in_flight}
          {t('backup_uploading', ' uploading')}
        </span>
        <span>·</span>
        <span data-count="done" class="text-success">
          {counts().done}
          {t('backup_done', ' done')}
        </span>
        <Show when={counts().error > 0}>
          <span>·</span>
          <span data-count="error" class="text-error">
            {counts().error}
            {t('backup_failed', ' failed')}
          </span>
          <button
            type="button"
            id="backup-retry-failed"
            class="btn btn-ghost btn-xs ml-auto"
            onClick={() => void act(() => invokeNative('backup_retry_failed'))}
          >
            {t('backup_retry_failed', 'Retry failed')}
          </button>
        </Show>
      </div>
      <Show when={backupWaitingReason()}>
        <p id="backup-loop-status" class="mb-3 text-xs text-warning">
          {backupWaitingReason()}
        </p>
      </Show>
      <ul id="backup-folders" class="mb-3 flex flex-col gap-2">
        <For
          each={folders()}
          fallback={
            <li class="text-xs italic">{t('backup_no_folders', 'No folders watched yet.')}</li>
          }
        >
          {(folder) => (
            <li
              class="flex items-center gap-2 rounded-box bg-base-200 p-2"
              data-folder-id={folder.id}
            >
              <div class="min-w-0 flex-1">
                <div class="truncate font-mono text-xs" title={folder.local_path}>
                  {folder.local_path}
                </div>
                <div class="text-[0.65rem]" data-folder-counts>
                  {folder.queued}
                  {t('backup_queued', ' queued · ')}
                  {folder.done}
                  {t('backup_done', ' done')}
                  <Show when={folder.error > 0}>
                    {' · '}
                    {folder.error}
                    {t('backup_failed', ' failed')}
                  </Show>
                </div>
              </div>
              <button
                type="button"
                class="btn btn-ghost btn-xs"
                title={t('backup_scan_now', 'Scan for new files now')}
                data-action="rescan"
                onClick={() => void rescan(folder.id)}
              >
                ↻
              </button>
              <input
                type="checkbox"
                class="toggle toggle-primary toggle-sm"
                data-action="enable"
                checked={folder.enabled}
                onChange={(e) =>
                  void act(() =>
                    invokeNative('backup_set_enabled', {
                      id: folder.id,
                      enabled: e.currentTarget.checked,
                    }),
                  )
                }
              />
              <button
                type="button"
                class="btn btn-ghost btn-xs text-error"
                title={t('backup_stop_watching', 'Stop backing this up')}
                data-action="remove"
                onClick={() => void removeFolder(folder.id)}
              >
                ✕
              </button>
            </li>
          )}
        </For>
      </ul>
      <Show when={scanReport()}>
        <p id="backup-scan-report" class="mb-3 text-xs">
          {scanReport()}
        </p>
      </Show>
      <button
        type="button"
        id="backup-add-folder"
        class="btn btn-primary btn-sm w-full"
        disabled={busy()}
        onClick={() => void addFolder()}
      >
        {t('backup_add_folder', '+ Add folder to backup')}
      </button>
      <Show when={error()}>
        <p id="backup-error" class="mt-2 text-xs text-error">
          {error()}
        </p>
      </Show>
    </Frame>
  );
}

export default function BackupSettingsPanel(props: { t?: PanelTr }) {
  const t: PanelTr = (key, fallback) => (props.t ?? english)(key, fallback);
  return (
    <Show when={isNativeShell()} fallback={<OutsideShell t={t} />}>
      <InsideShell t={t} />
    </Show>
  );
}
