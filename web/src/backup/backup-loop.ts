// The page's half of the folder backup. Inside the native shell a chain of ticks asks the native
// side for queued files, reads each file's bytes, seals content and name under a fresh item key,
// places the file under "Automatic uploads" / device / its own sub-folders and reports the
// outcome back; beside it an hourly heartbeat tells the service which device backs up and how
// much is queued. Both run for the page's life, started by the top bar, signed in or not; a tick
// only claims work while the device holds the `FEK` and the session is alive, so files wait in
// the queue rather than burn their attempts while nobody is signed in.
import { createSignal, type Accessor } from 'solid-js';
import { bufferToHex } from '../crypto/codecs';
import { requireFek } from '../crypto/keys';
import { encryptFile, encryptItemKey, encryptString, generateItemKey } from '../crypto/sealed';
import { openRecordName, sealNewItemName } from '../vault/listing';
import { presignedPut } from '../vault/put-object';
import { announceVaultChange, hasItemKey, mapListEntry, type ListRow } from '../vault/records';
import {
  API_BASE,
  VAULT_FOLDERS,
  VAULT_UPLOADS,
  vaultFolderUrl,
  vaultUploadCompleteUrl,
} from '../platform/api';
import { apiFetch, readJson } from '../platform/client';
import { invokeNative, invokeNativeBytes } from '../platform/native-invoke';
import { isNativeShell } from '../platform/platform';
import { platformTag } from '../platform/platform-tag';

export const BACKUP_TICK_MS = 7000;
export const BACKUP_TAKE_LIMIT = 2;
export const HEARTBEAT_INTERVAL_MS = 3600000;
export const BACKUP_ERROR_MAX = 300;
export const HEARTBEAT_APP_VERSION = '0.17.0';

export const BACKUP_ROOT_FOLDER = 'Automatic uploads';
export const DEFAULT_DEVICE_FOLDER = 'Device';

/** A queued file as backup_take_pending hands it out. */
export interface PendingItem {
  id: number;
  watched_id: number;
  local_path: string;
  relative_path: string;
  file_size: number;
  vault_folder_id: string;
}

export interface DeviceInfo {
  device_id: string;
  device_name: string;
  paused: boolean;
}

export interface BackupStatus {
  pending: number;
  in_flight: number;
  done: number;
  error: number;
}

export interface BackupHeartbeat {
  device_id: string;
  device_name: string;
  platform: string;
  app_version: string;
  watched_count: number;
  queued_count: number;
  folder_id_in_vault: string;
}

export const WAITING_FOR_KEY =
  'Backup is waiting for you to sign in: the encryption key is not on this device.';
export const WAITING_FOR_SESSION =
  'Backup is waiting for you to sign in again: the session has ended.';

/** Folder name lookups of this page's life: parent id (empty for the root) + U+0000 + name. */
export const backupFolderCache = new Map<string, string>();

export const folderCacheKey = (parentId: string, name: string): string =>
  `${parentId ?? ''}\u0000${name}`;

const [waitingReason, setWaitingReason] = createSignal<string | null>(null);

/** Why the loop claims nothing at the moment (signed out), or null while it works normally. */
export const backupWaitingReason: Accessor<string | null> = waitingReason;

let started = false;
let stopped = false;
let heartbeatTimer: ReturnType<typeof setInterval> | undefined;
let tickMs = BACKUP_TICK_MS;
let heartbeatMs = HEARTBEAT_INTERVAL_MS;
let ticks = 0;

/** The text of a failure: its message, or the value itself as text. */
export function failureText(error: unknown): string {
  const message = (error as { message?: unknown } | null)?.message;
  return typeof message === 'string' ? message : String(error);
}

function startHeartbeat(): void {
  void sendBackupHeartbeat().catch(() => {});
  heartbeatTimer = setInterval(() => void sendBackupHeartbeat().catch(() => {}), heartbeatMs);
}

export function startBackupLoop(): () => void {
  if (started || !isNativeShell()) return () => {};
  started = true;
  stopped = false;
  scheduleBackupTick();
  startHeartbeat();
  return () => {
    stopped = true;
    started = false;
    clearInterval(heartbeatTimer);
    heartbeatTimer = undefined;
  };
}

let tickTimer: ReturnType<typeof setTimeout> | undefined;

export function scheduleBackupTick(): void {
  if (stopped) return;
  tickTimer = setTimeout(() => void tickThenReschedule(), tickMs);
}

async function tickThenReschedule(): Promise<void> {
  tickTimer = undefined;
  try {
    await runBackupTick();
  } catch (error) {
    console.warn('backup tick failed:', error);
  }
  scheduleBackupTick();
}

async function sessionEnded(): Promise<boolean> {
  // The page's own fetch, not apiFetch: a 401 here only means "wait", it must not end anything.
  try {
    const response = await fetch(`${vaultFolderUrl('/')}?limit=1`, {
      credentials: 'include',
      cache: 'no-cache',
    });
    await response.body?.cancel().catch(() => {});
    return response.status === 401;
  } catch {
    // Unreachable service: the upload itself will say so.
    return false;
  }
}

/** Why nothing may be claimed now, or null when the device is signed in. */
async function waitingFor(): Promise<string | null> {
  try {
    await requireFek();
  } catch {
    return WAITING_FOR_KEY;
  }
  return (await sessionEnded()) ? WAITING_FOR_SESSION : null;
}

export async function runBackupTick(): Promise<void> {
  ticks += 1;
  // Nearly every tick finds the queue empty. One small native call says so, and the page then
  // does nothing more (no key lookup, no request, no claim), so a client at rest stays quiet;
  // with nothing queued the loop waits for nobody.
  const status = await invokeNative<BackupStatus>('backup_status');
  if (!(Number(status?.pending) > 0)) {
    setWaitingReason(null);
    return;
  }
  const reason = await waitingFor();
  setWaitingReason(reason);
  if (reason !== null) return;
  const items = await invokeNative<unknown>('backup_take_pending', { limit: BACKUP_TAKE_LIMIT });
  if (!Array.isArray(items) || items.length === 0) return;
  for (const item of items as PendingItem[]) {
    try {
      const remoteFileId = await uploadBackupItem(item);
      await invokeNative('backup_mark_done', { id: item.id, remoteFileId });
    } catch (error) {
      // A failing mark-error ends the tick; the batch's other items stay claimed.
      await invokeNative('backup_mark_error', {
        id: item.id,
        error: failureText(error).slice(0, BACKUP_ERROR_MAX),
      });
    }
  }
}

/** The last non-empty segment of a relative path, or "untitled". */
export function backupFileName(relativePath: string): string {
  return (
    relativePath
      .split('/')
      .filter((s) => s !== '')
      .at(-1) ?? 'untitled'
  );
}

/** The folders between the watched folder and the file. */
export function backupSubFolders(relativePath: string): string[] {
  return relativePath
    .split('/')
    .filter((s) => s !== '')
    .slice(0, -1);
}

/** The vault's PUT to the presigned URL, with the backup's own failure texts. */
async function storagePut(url: string, body: Blob): Promise<void> {
  await presignedPut(
    url,
    body,
    'application/octet-stream',
    {},
    { status: (status) => `S3 ${status}`, network: 'S3 network error' },
  );
}

/** How long the stages of the last upload took, in milliseconds. */
export interface BackupStageTimes {
  readMs: number;
  sealMs: number;
  foldersMs: number;
  uploadMs: number;
}
let lastStageTimes: BackupStageTimes | null = null;

export async function uploadBackupItem(item: PendingItem): Promise<string> {
  const started = performance.now();
  const bytes = await invokeNativeBytes('backup_read_file_bytes', { id: item.id });
  const read = performance.now();
  const blob = new Blob(bytes ? [bytes] : [], { type: 'application/octet-stream' });
  const fek = await requireFek();
  const itemKey = await generateItemKey();
  const sealed = await encryptFile(blob, itemKey);
  const name = backupFileName(item.relative_path);
  const fileNameCiphertext = await encryptString(name, itemKey);
  const wrapped = await encryptItemKey(fek, itemKey);
  const sealedAt = performance.now();
  const parent = await ensureFolderPath(item.vault_folder_id, backupSubFolders(item.relative_path));
  const foldersAt = performance.now();

  const init = await apiFetch(VAULT_UPLOADS, {
    method: 'POST',
    json: { file_size: sealed.size, parent_folder_id: parent },
  });
  if (!init.ok) throw new Error(`upload_init ${init.status}`);
  const { upload_id, temp_key, presigned_url } = (await readJson(init)) ?? {};
  await storagePut(String(presigned_url), sealed);
  const complete = await apiFetch(vaultUploadCompleteUrl(String(upload_id)), {
    method: 'POST',
    json: {
      upload_id,
      temp_key,
      file_name_ciphertext: fileNameCiphertext,
      file_size: sealed.size,
      encrypted_file_key: bufferToHex(wrapped.sealed),
      encrypted_file_key_salt: bufferToHex(wrapped.iv),
      file_type: backupFileType(name),
      parent_folder_id: parent,
    },
  });
  if (!complete.ok) throw new Error(`upload_complete ${complete.status}`);
  const fileId = (await readJson(complete))?.file_id;
  announceVaultChange(parent);
  lastStageTimes = {
    readMs: read - started,
    sealMs: sealedAt - read,
    foldersMs: foldersAt - sealedAt,
    uploadMs: performance.now() - foldersAt,
  };
  return typeof fileId === 'string' ? fileId : '';
}

export async function deviceBackupFolder(): Promise<string | null> {
  if (!isNativeShell()) return null;
  const info = await invokeNative<DeviceInfo>('backup_device_info');
  const top = await ensureFolder(BACKUP_ROOT_FOLDER, '');
  return ensureFolder(info?.device_name || DEFAULT_DEVICE_FOLDER, top);
}

export async function ensureFolderPath(baseId: string, names: string[]): Promise<string> {
  let current = baseId;
  for (const name of names) current = await ensureFolder(name, current);
  return current;
}

export async function ensureFolder(name: string, parentId: string): Promise<string> {
  const key = folderCacheKey(parentId, name);
  const cached = backupFolderCache.get(key);
  if (cached !== undefined) return cached;
  const id = (await findChildFolder(parentId, name)) ?? (await createSealedFolder(name, parentId));
  backupFolderCache.set(key, id);
  return id;
}

/** A folder row's name: opened with its item key when it has one, else the name as stored. */
async function folderRowName(row: ListRow, fek: () => Promise<CryptoKey>): Promise<string | null> {
  const record = mapListEntry(row);
  if (!hasItemKey(record)) return record.Filename;
  try {
    return await openRecordName(record, await fek());
  } catch {
    return null;
  }
}

export async function findChildFolder(parentId: string, name: string): Promise<string | null> {
  const folder = parentId || '/';
  let fekPromise: Promise<CryptoKey> | null = null;
  const fek = () => (fekPromise ??= requireFek());
  let cursor: string | null = null;
  for (;;) {
    const query = new URLSearchParams({ limit: '100' });
    if (cursor) query.set('cursor', cursor);
    const response = await apiFetch(`${vaultFolderUrl(folder)}?${query}`, {
      method: 'GET',
      cache: 'no-cache',
    });
    if (!response.ok) throw new Error(`list_folder ${response.status}`);
    const answer = (await readJson(response)) ?? {};
    const rows = Array.isArray(answer.files) ? (answer.files as ListRow[]) : [];
    for (const row of rows) {
      if (row?.file_type !== 'folder') continue;
      if ((await folderRowName(row, fek)) === name) return String(row.pk);
    }
    const next = answer.next_cursor;
    if (typeof next !== 'string' || next === '') return null;
    cursor = next;
  }
}

/** Creates a folder the way the file manager does: its name sealed under its own wrapped key. */
export async function createSealedFolder(name: string, parentId: string): Promise<string> {
  const sealed = await sealNewItemName(name, await requireFek());
  const response = await apiFetch(VAULT_FOLDERS, {
    method: 'POST',
    json: { ...sealed, parent_folder_id: parentId },
  });
  if (!response.ok) throw new Error(`create_folder ${response.status}`);
  const id = String((await readJson(response))?.file_id ?? '');
  announceVaultChange(parentId);
  return id;
}

const KINDS: [string, string[]][] = [
  ['photo', ['jpg', 'jpeg', 'png', 'webp', 'gif', 'heic', 'avif']],
  ['video', ['mp4', 'mov', 'webm', 'mkv']],
  ['audio', ['mp3', 'flac', 'wav', 'ogg', 'aac']],
  ['document', ['pdf', 'doc', 'docx', 'md', 'txt']],
  ['archive', ['zip', 'tar', 'gz', '7z', 'rar']],
];

export function backupFileType(name: string): string {
  const extension = name.slice(name.lastIndexOf('.') + 1).toLowerCase();
  return KINDS.find(([, extensions]) => extensions.includes(extension))?.[0] ?? 'generic';
}

export { platformTag };

/** The heartbeat's body, members in the order the service reads them. */
export function backupHeartbeat(
  info: DeviceInfo,
  status: BackupStatus,
  watched: unknown,
): BackupHeartbeat {
  return {
    device_id: info.device_id,
    device_name: info.device_name,
    platform: platformTag(),
    app_version: HEARTBEAT_APP_VERSION,
    watched_count: Array.isArray(watched) ? watched.length : 0,
    queued_count: Number(status.pending) + Number(status.in_flight),
    folder_id_in_vault: '',
  };
}

export async function sendBackupHeartbeat(): Promise<void> {
  if (!isNativeShell()) return;
  try {
    const info = await invokeNative<DeviceInfo>('backup_device_info');
    const status = await invokeNative<BackupStatus>('backup_status');
    const watched = await invokeNative<unknown>('backup_list_watched');
    await fetch(`${API_BASE}/account/backup-heartbeat`, {
      method: 'POST',
      credentials: 'include',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(backupHeartbeat(info, status, watched)),
    });
  } catch {
    // The heartbeat is best effort.
  }
}

/** For end-to-end tests: a faster pace of ticks and heartbeats for this page's life. */
export function TEST_setBackupPace(tick: number, heartbeat: number): void {
  tickMs = tick;
  heartbeatMs = heartbeat;
  // A waiting tick waits the new time from now; a running one schedules the next at the new pace.
  if (tickTimer !== undefined) {
    clearTimeout(tickTimer);
    tickTimer = undefined;
    scheduleBackupTick();
  }
  if (heartbeatTimer !== undefined) {
    clearInterval(heartbeatTimer);
    startHeartbeat();
  }
}

/** For benchmarks: the stage times of the last file uploaded. */
export function TEST_lastBackupStageTimes(): BackupStageTimes | null {
  return lastStageTimes;
}

/** For end-to-end tests: the number of ticks this page has run. */
export function TEST_backupTickCount(): number {
  return ticks;
}
