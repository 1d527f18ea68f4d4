// Signing out: both storages emptied, the server told, the page reloaded (which drops every key
// held in memory). Presses within 800 ms fold into one sign-out at the end of the interval.
import { postAuth } from '../platform/auth-request';
import { clearStoredState } from '../platform/session';

const THROTTLE_MS = 800;
let last = 0;
let queued: ReturnType<typeof setTimeout> | null = null;

async function signOutNow(reload: () => void): Promise<void> {
  clearStoredState();
  // Subsystems that hold connections for the account (the chat's relay subscription) end them.
  if (typeof window !== 'undefined') window.dispatchEvent(new Event('qvn:signed-out'));
  try {
    await postAuth('auth/logout', {});
  } catch (error) {
    console.error('Logout failed', error);
  }
  reload();
}

export function signOut(reload: () => void = () => location.reload()): void {
  const now = Date.now();
  if (now - last >= THROTTLE_MS) {
    last = now;
    void signOutNow(reload);
    return;
  }
  if (queued) return;
  queued = setTimeout(
    () => {
      queued = null;
      last = Date.now();
      void signOutNow(reload);
    },
    THROTTLE_MS - (now - last),
  );
}
