// The signed-in marker of the page: "user_id" and "user_email", written by the sign-in pages.
// Each key is read from local storage and, failing that, from session storage on its own.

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

/** Empties both storages completely: every key, not only the session's. */
export function clearStoredState(): void {
  try {
    localStorage.clear();
    sessionStorage.clear();
  } catch {
    // Nothing stored that could be reached.
  }
}
