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

function emptyKeepingCookies(storage: () => Storage): void {
  try {
    const jar = storage().getItem(COOKIE_JAR_KEY);
    storage().clear();
    if (jar !== null) storage().setItem(COOKIE_JAR_KEY, jar);
  } catch {
    // Nothing stored that could be reached.
  }
}

/**
 * Empties local storage completely: every key, not only the session's. Inside the shell the
 * page's cookies live in the storages too (the web view keeps none for the shell's origin); they
 * stay, as a browser's cookies outlive its storages being emptied.
 */
export function clearLocalStorage(): void {
  emptyKeepingCookies(() => localStorage);
}

/** Empties both storages completely, the cookies kept as above. */
export function clearStoredState(): void {
  emptyKeepingCookies(() => localStorage);
  emptyKeepingCookies(() => sessionStorage);
}
