// Saving bytes to the user's device: inside the shell through its save dialog and a file write,
// in a browser through a download link. Callers do not wait for it, so a failed save is told to
// the user here rather than lost.
import { isNativeShell, saveBytesToDevice, type SaveBytesResult } from '../platform/platform';
import { displayMessage } from './toast';

/**
 * A list of buffers is one file in pieces (the opened chunks of a download), never joined in the
 * page; inside the shell the list is emptied as its buffers are written.
 */
export type SaveBytes = Blob | Uint8Array | ArrayBuffer | (ArrayBuffer | Uint8Array)[];

export interface SaveEnvironment {
  inShell: () => boolean;
  saveNative: (bytes: SaveBytes, name: string) => Promise<SaveBytesResult>;
  download: (blob: Blob, name: string) => void;
  tell: (text: string) => void;
}

function downloadLink(blob: Blob, name: string): void {
  const url = URL.createObjectURL(blob);
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  link.rel = 'noopener';
  link.style.display = 'none';
  document.body.append(link);
  link.click();
  link.remove();
  // The browser has taken the download by the next turn; the object URL can go.
  setTimeout(() => URL.revokeObjectURL(url), 0);
}

const defaultEnvironment: SaveEnvironment = {
  inShell: isNativeShell,
  saveNative: (bytes, name) => saveBytesToDevice({ bytes, suggestedName: name }),
  download: downloadLink,
  tell: (text) => displayMessage(text),
};

function messageOf(error: unknown): string {
  if (error instanceof Error && error.message) return error.message;
  if (typeof error === 'string' && error) return error;
  return 'unknown error';
}

function asBlob(bytes: SaveBytes): Blob {
  if (bytes instanceof Blob) return bytes;
  return new Blob(Array.isArray(bytes) ? (bytes as BlobPart[]) : [bytes as BlobPart]);
}

/**
 * Starts saving; the promise (which callers may ignore) answers whether the bytes were saved.
 * A cancelled save dialog is no failure; a failed write is shown as an error toast.
 */
export function saveToDevice(
  bytes: SaveBytes,
  name: string,
  env: SaveEnvironment = defaultEnvironment,
): Promise<boolean> {
  const fileName = name || 'download';
  const run = async (): Promise<boolean> => {
    if (env.inShell()) return (await env.saveNative(bytes, fileName)).saved;
    env.download(asBlob(bytes), fileName);
    return true;
  };
  return run().catch((error: unknown) => {
    console.error('save to device failed:', error);
    env.tell(`Could not save ${fileName}: ${messageOf(error)}`);
    return false;
  });
}

/** Fetches the URL and saves its body; fails with "Failed to fetch: " and the status text. */
export async function fetchAndSave(
  url: string,
  name: string,
  env: SaveEnvironment = defaultEnvironment,
  fetchFn: typeof fetch = (...args) => fetch(...args),
): Promise<boolean> {
  const response = await fetchFn(url);
  if (!response.ok) throw new Error(`Failed to fetch: ${response.statusText}`);
  return saveToDevice(await response.blob(), name, env);
}
