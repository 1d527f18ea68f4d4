// What opening the sign-in page does to the device's stored data: the key vault is emptied and
// every other IndexedDB database of the origin (the encrypted local databases, the assistant's)
// is deleted. It runs in the background; a sign-in that finishes waits for it, so a database the
// dashboard opens next can never be deleted under it.
import { clearKeyVault } from '../crypto/key-vault';

const KEY_VAULT_NAME = 'quorvane_key_vault';

let running: Promise<void> = Promise.resolve();

function deleteDatabase(name: string): Promise<void> {
  return new Promise((resolve, reject) => {
    const request = indexedDB.deleteDatabase(name);
    request.onsuccess = () => resolve();
    request.onerror = () => reject(request.error ?? new Error(`deleting ${name} failed`));
    // Another connection holds it open: the deletion stays queued and completes once that
    // connection closes, and IndexedDB orders any later open of the same name after it.
    request.onblocked = () => resolve();
  });
}

async function resetLocalData(): Promise<void> {
  try {
    await clearKeyVault();
    const databases = await indexedDB.databases();
    for (const { name } of databases) {
      if (name && name !== KEY_VAULT_NAME) await deleteDatabase(name);
    }
  } catch (error) {
    console.error('Error deleting databases:', error);
  }
}

export function startLocalDataReset(): Promise<void> {
  running = running.then(resetLocalData);
  return running;
}

/** Resolves once every reset started so far has finished (it never rejects). */
export function localDataResetDone(): Promise<void> {
  return running;
}
