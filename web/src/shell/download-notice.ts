// Inside the shell a link download (the recovery key's "Download", the file manager's) is stored
// in the Downloads folder without a dialog. The shell names the file it became with the window
// event "qvn:download-finished" ({name}), and the user is told where it went.
import { displayMessage } from '../ui/toast';

export const DOWNLOAD_FINISHED_EVENT = 'qvn:download-finished';

export function downloadNotice(name: string): string {
  return `Saved to Downloads: ${name}`;
}

/** Shows a toast for each finished download until the returned function is called. */
export function listenForFinishedDownloads(): () => void {
  const onFinished = (event: Event) => {
    const name = (event as CustomEvent<{ name?: unknown } | null>).detail?.name;
    if (typeof name === 'string' && name) displayMessage(downloadNotice(name), true);
  };
  window.addEventListener(DOWNLOAD_FINISHED_EVENT, onFinished);
  return () => window.removeEventListener(DOWNLOAD_FINISHED_EVENT, onFinished);
}
