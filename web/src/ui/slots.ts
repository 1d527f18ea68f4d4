// The one registry through which the subsystems contribute to the frame above them, which they
// may not import: the top bar's background work and the account dialog's rows.
//
// The top bar's work, started when it mounts: the refresh of the resumable-upload count (at once,
// then every 2000 ms, 15 timed calls) and, inside the shell only, the backup loop with its
// heartbeat. The upload engine and the backup loop hand their functions over through
// `registerTopBarActivities` when their modules load; until then nothing runs but the schedule.
import { createSignal, type Accessor, type Component } from 'solid-js';

export interface TopBarActivities {
  /** Refreshes the count of interrupted uploads; failures are ignored. */
  refreshInterruptedCount: () => unknown;
  /** Starts the backup loop and heartbeat (once per page life, inside the shell); answers its stop. */
  startBackupLoop: () => () => void;
  /** Opens the dialog that resumes interrupted uploads. */
  openResumeDialog: (navigate: (to: string) => void) => unknown;
}

export const REFRESH_INTERVAL_MS = 2000;
export const REFRESH_TIMED_CALLS = 15;

const [count, setCount] = createSignal(0);

/** The number of interrupted uploads the top bar offers to resume. */
export const interruptedUploadCount: Accessor<number> = count;

/** For the upload engine: the count it found. */
export function setInterruptedUploadCount(value: number): void {
  setCount(Number.isFinite(value) && value > 0 ? Math.floor(value) : 0);
}

let activities: TopBarActivities = {
  refreshInterruptedCount: () => undefined,
  startBackupLoop: () => () => {},
  openResumeDialog: () => undefined,
};

export function registerTopBarActivities(more: Partial<TopBarActivities>): void {
  activities = { ...activities, ...more };
}

export function openResumeDialog(navigate: (to: string) => void): void {
  try {
    void Promise.resolve(activities.openResumeDialog(navigate)).catch(() => {});
  } catch {
    // The offer to resume is best effort.
  }
}

function refreshQuietly(): void {
  try {
    void Promise.resolve(activities.refreshInterruptedCount()).catch(() => {});
  } catch {
    // A failing refresh keeps the last count.
  }
}

/** Starts the top bar's background work; the answer stops all of it. */
export function startTopBarActivities(): () => void {
  refreshQuietly();
  let timedCalls = 0;
  const timer = setInterval(() => {
    timedCalls += 1;
    refreshQuietly();
    if (timedCalls >= REFRESH_TIMED_CALLS) clearInterval(timer);
  }, REFRESH_INTERVAL_MS);
  let stopBackup: () => void = () => {};
  try {
    stopBackup = activities.startBackupLoop();
  } catch (error) {
    console.error('backup loop failed to start:', error);
  }
  return () => {
    clearInterval(timer);
    stopBackup();
  };
}

// ---- the account dialog's rows ----

/**
 * The places of the account dialog that subsystems fill: two rows of its security section, and
 * beside it the dialogs its security buttons open.
 */
export type AccountDialogRow = 'single-device-session' | 'backup-settings' | 'security-dialogs';

/** What a row is given: the dialog's translator (a key and its English text). */
export interface AccountDialogRowProps {
  t: (key: string, fallback: string) => string;
}

type RowComponent = Component<AccountDialogRowProps>;

const [rows, setRows] = createSignal<Partial<Record<AccountDialogRow, RowComponent>>>({});

/** For a subsystem: the component shown in its row of the account dialog (null empties it). */
export function contributeAccountDialogRow(slot: AccountDialogRow, row: RowComponent | null): void {
  setRows((current) => {
    const next = { ...current };
    if (row) next[slot] = row;
    else delete next[slot];
    return next;
  });
}

/** For the account dialog: what fills a row, read reactively. */
export function accountDialogRow(slot: AccountDialogRow): RowComponent | undefined {
  return rows()[slot];
}
