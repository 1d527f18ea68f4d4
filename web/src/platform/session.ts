// The signed-in marker of the page: "user_id" and "user_email", written by the sign-in pages.
// Each key is read from local storage and, failing that, from session storage on its own.
import { COOKIE_JAR_KEY } from './local-cookies';

function read(key: string): string | null {
  try {
    return localStorage.getItem(key) || sessionStorage.getItem(key);
  } catch {
    return null;
  }
}

export function hasStoredSession(): boolean {
  return !!read('user_id') && !!read('user_email');
}

/**
 * The file manager's view preferences (view mode, sort key and direction, folders first). They
 * are the device's choices, not the session's: signing out and in again finds them as they were.
 */
export const VIEW_PREFERENCE_KEYS = [
  'qvn_view_mode',
  'qvn_sort_by',
  'qvn_sort_dir',
  'qvn_group_folders_first',
] as const;

function emptyKeeping(storage: () => Storage, keep: readonly string[]): void {
  const kept: [string, string][] = [];
  for (const key of keep) {
    try {
      const value = storage().getItem(key);
      if (value !== null) kept.push([key, value]);
    } catch {
      // Not readable: it goes with the rest.
    }
  }
  try {
    storage().clear();
    for (const [key, value] of kept) storage().setItem(key, value);
  } catch {
    // Nothing stored that could be reached.
  }
}

const emptyKeepingCookies = (storage: () => Storage) => emptyKeeping(storage, [COOKIE_JAR_KEY]);

/**
 * Empties local storage completely: every key, not only the session's. Inside the shell the
 * page's cookies live in the storages too (the web view keeps none for the shell's origin); they
 * stay, as a browser's cookies outlive its storages being emptied.
 */
export function clearLocalStorage(): void {
  emptyKeepingCookies(() => localStorage);
}

/**
 * Empties both storages at the end of a session (sign-out, an expired session, a guarded page
 * without one): the cookies are kept as above, and so are the view preferences.
 */
export function clearStoredState(): void {
  emptyKeeping(() => localStorage, [COOKIE_JAR_KEY, ...VIEW_PREFERENCE_KEYS]);
  emptyKeepingCookies(() => sessionStorage);
}
