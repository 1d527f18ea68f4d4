// The page's three calls over the native offline store: pin, read and unpin the plain copy of a
// file under its `FileId`. Inside the native shell only; outside it every call answers at once
// and loads nothing. None of them throws: a failed native call is a warning on the console and
// the answer false or null.
import { invokeNativeBytes, invokeNativeInShell } from '../platform/native-invoke';
import { isNativeShell } from '../platform/platform';

async function asBytes(content: unknown): Promise<Uint8Array> {
  if (content instanceof Uint8Array) return content;
  if (content instanceof ArrayBuffer) return new Uint8Array(content);
  const withBuffer = content as { arrayBuffer?: () => Promise<ArrayBuffer> } | null;
  if (withBuffer && typeof withBuffer.arrayBuffer === 'function')
    return new Uint8Array(await withBuffer.arrayBuffer());
  return new Uint8Array(content as ArrayLike<number>);
}

/**
 * The one way every call here runs: inside the shell only, and a failure is a warning naming
 * `what` and the answer `fallback`, as is the answer outside the shell.
 */
async function inShell<T, F>(what: string, fallback: F, call: () => Promise<T>): Promise<T | F> {
  if (!isNativeShell()) return fallback;
  try {
    return await call();
  } catch (error) {
    console.warn(`offline ${what} failed:`, error);
    return fallback;
  }
}

/** Stores the plain content as the file's offline copy; true on success, never throws. */
export function offlinePin(fileId: string, content: unknown): Promise<boolean> {
  return inShell('pin', false, async () => {
    const bytes = await asBytes(content);
    // The call layer carries a Uint8Array member by the shell's byte channel (or, without it,
    // writes it as the command's array of numbers), never through an array of numbers here.
    await invokeNativeInShell('offline_pin', { fileId, bytes });
    return true;
  });
}

/**
 * One piece of a copy too large for one call, `offset` bytes into it; the copy replaces the
 * previous one only with its last piece. True on success, never throws.
 */
export function offlinePinPiece(
  fileId: string,
  bytes: Uint8Array,
  offset: number,
  last: boolean,
): Promise<boolean> {
  return inShell('pin', false, async () => {
    await invokeNativeInShell('offline_pin', { fileId, bytes, offset, last });
    return true;
  });
}

/** The file's offline copy; null when there is none, outside the shell, or on a failure. */
export function offlineRead(fileId: string): Promise<Uint8Array | null> {
  // The copy comes back raw by the byte channel where the shell has it: a copy of many MiB as
  // an array of numbers would take seconds per MiB to cross.
  return inShell('read', null, () => invokeNativeBytes('offline_read', { fileId }));
}

/**
 * Whether the file has an offline copy, by the store's listing (names and sizes only, no bytes);
 * null when that cannot be known (outside the shell, or the listing failed).
 */
export function offlineHasCopy(fileId: string): Promise<boolean | null> {
  return inShell('list', null, async () => {
    const entries = await invokeNativeInShell<unknown>('offline_list', {});
    if (!Array.isArray(entries)) return null;
    return entries.some((entry) => (entry as { file_id?: unknown } | null)?.file_id === fileId);
  });
}

/** True also when there was no copy: the native store answers both alike. */
export function offlineUnpin(fileId: string): Promise<boolean> {
  return inShell('unpin', false, async () => {
    await invokeNativeInShell('offline_unpin', { fileId });
    return true;
  });
}
