// One opening of a viewer in its fixed dialog of the file manager: the content block it adds to
// the dialog's box (removed again once the dialog has closed, so the dialog can be opened again
// and again), the abort signal fired when the dialog closes, the object URLs and listeners that
// live as long as the opening, and the common frame of header and progress bar.
import type { FileRecord } from '../crypto/chat-db-types';
import { makeButton } from '../ui/button';
import type { CompatDialog } from '../ui/dialog-compat';
import { saveToDevice } from '../ui/save-to-device';
import { displayMessage } from '../ui/toast';
import { fetchAndDecryptFile } from '../vault/fetch';
import { typedBlob } from './media-types';

export const ABORTED_BY_USER = 'Operation aborted by user';

/** The file manager's translator: the dictionary text of a key, else the English fallback. */
export type ViewerTr = (key: string, fallback: string) => string;
export const englishOnly: ViewerTr = (_key, fallback) => fallback;

export interface ViewerDialog extends CompatDialog {
  headline?: string;
}

export interface ViewerOpening {
  dialog: ViewerDialog;
  block: HTMLDivElement;
  signal: AbortSignal;
  /** True once the dialog has started to close: nothing may be shown or said after that. */
  closed: () => boolean;
  close: () => void;
  /** An object URL revoked when the dialog has closed. */
  objectUrl: (blob: Blob) => string;
  /** Runs when the dialog has closed. */
  onClosed: (cleanup: () => void) => void;
}

/** Waits until a dialog that is still open (a viewer moving to another file) has closed. */
function whenClosed(dialog: HTMLDialogElement): Promise<void> {
  if (!dialog.hasAttribute('open')) return Promise.resolve();
  return new Promise((resolve) => {
    dialog.addEventListener('close', () => resolve(), { once: true });
    (dialog as ViewerDialog).open = false;
  });
}

// The opening each viewer dialog shows now, ended by its `finish`.
const currentOpening = new WeakMap<HTMLDialogElement, () => void>();

export async function openViewer(dialogId: string): Promise<ViewerOpening | null> {
  const dialog = document.getElementById(dialogId) as ViewerDialog | null;
  const box = dialog?.querySelector('.modal-box');
  if (!dialog || !box) return null;
  await whenClosed(dialog);
  // A dialog closed and at once opened again may still wait for its close event (the engine
  // sends it as a task of its own): the earlier opening ends here, not when that event comes,
  // or its content and its sound would stay beside the new one's.
  currentOpening.get(dialog)?.();
  const controller = new AbortController();
  const cleanups: (() => void)[] = [];
  const block = document.createElement('div');
  block.className = 'viewer-dynamic-content flex h-full flex-col';
  box.append(block);
  let closed = false;
  const finish = () => {
    if (closed) return;
    closed = true;
    dialog.removeEventListener('close', onClose);
    if (currentOpening.get(dialog) === finish) currentOpening.delete(dialog);
    controller.abort(ABORTED_BY_USER);
    block.remove();
    for (const cleanup of cleanups.splice(0)) {
      try {
        cleanup();
      } catch (error) {
        console.warn('viewer cleanup failed:', error);
      }
    }
  };
  const onClose = () => {
    // A close event still queued from an earlier opening arrives while this one is open.
    if (!dialog.hasAttribute('open')) finish();
  };
  dialog.addEventListener('close', onClose);
  currentOpening.set(dialog, finish);
  dialog.open = true;
  return {
    dialog,
    block,
    signal: controller.signal,
    closed: () => closed,
    close: () => {
      // An opening that has ended must not close the one that followed it.
      if (!closed) dialog.open = false;
    },
    objectUrl: (blob) => {
      const url = URL.createObjectURL(blob);
      cleanups.push(() => URL.revokeObjectURL(url));
      return url;
    },
    onClosed: (cleanup) => {
      if (closed) cleanup();
      else cleanups.push(cleanup);
    },
  };
}

export function button(
  label: string,
  icon: string | null,
  onClick: () => void,
  text = true,
): HTMLButtonElement {
  return makeButton({
    className: 'btn btn-sm',
    ...(icon ? { icon: [icon, 18] as const } : {}),
    ...(text ? { text: label } : {}),
    label,
    title: label,
    onClick,
  });
}

export interface ViewerFrame {
  title: HTMLHeadingElement;
  download: HTMLButtonElement;
  fullscreen: HTMLButtonElement | null;
  progress: HTMLProgressElement;
  /** The area under the header where the file is shown. */
  stage: HTMLDivElement;
}

/** The frame of the image, PDF and video viewers: the header bar and a progress bar without value. */
export function viewerFrame(
  opening: ViewerOpening,
  titleText: string,
  withFullscreen = false,
  tr: ViewerTr = englishOnly,
): ViewerFrame {
  const header = document.createElement('div');
  header.className = 'flex items-center gap-2 border-b border-base-300 pb-2';
  const title = document.createElement('h3');
  title.className = 'min-w-0 flex-1 truncate text-lg font-bold';
  title.textContent = titleText;
  title.title = titleText;
  const download = button(tr('action_download', 'Download'), 'download', () => undefined);
  download.disabled = true;
  download.dataset.viewerDownload = '';
  header.append(title, download);
  let fullscreen: HTMLButtonElement | null = null;
  if (withFullscreen) {
    fullscreen = button(tr('fullscreen', 'Fullscreen'), 'fullscreen', () => undefined);
    fullscreen.disabled = true;
    fullscreen.dataset.viewerFullscreen = '';
    header.append(fullscreen);
  }
  const close = button(tr('close', 'Close'), 'close', opening.close);
  close.dataset.viewerClose = '';
  header.append(close);
  const progress = document.createElement('progress');
  progress.className = 'progress progress-primary mt-2 w-full';
  const stage = document.createElement('div');
  stage.className = 'relative flex min-h-0 flex-1 items-center justify-center overflow-auto';
  stage.dataset.viewerStage = '';
  opening.block.append(header, progress, stage);
  return { title, download, fullscreen, progress, stage };
}

/** The decrypted file is ready: its element replaces the progress bar and Download saves it. */
export function showInStage(
  frame: ViewerFrame,
  element: HTMLElement,
  blob: Blob,
  name: string,
): void {
  frame.progress.remove();
  frame.stage.append(element);
  frame.download.onclick = () => void saveToDevice(blob, name);
  frame.download.disabled = false;
}

/**
 * A failed opening ends with a message and a closed dialog, unless the user closed it already
 * (the failure is then only the abort of the request).
 */
export function failOpening(
  opening: ViewerOpening,
  frame: ViewerFrame,
  logLabel: string,
  error: unknown,
  prefix: string,
): void {
  if (opening.closed()) return;
  console.error(`${logLabel}:`, error);
  frame.progress.remove();
  displayMessage(`${prefix}${messageOf(error)}`);
  opening.close();
}

/** How a viewer that shows the whole decrypted file opens and says that it failed. */
export interface WholeFileViewer {
  dialogId: string;
  title: string;
  withFullscreen: boolean;
  /** The label of the failure in the console. */
  errorLabel: string;
  /** The start of the message that names the failure. */
  errorPrefix: string;
  /** Shows the file, typed by its name, in the frame; runs only while the dialog is open. */
  show: (
    opening: ViewerOpening,
    frame: ViewerFrame,
    blob: Blob,
    name: string,
  ) => void | Promise<void>;
}

/** Opens the viewer's dialog and frame, fetches and decrypts the file, and hands it to `show`. */
export async function openWholeFileViewer(
  record: FileRecord,
  tr: ViewerTr,
  viewer: WholeFileViewer,
): Promise<void> {
  const opening = await openViewer(viewer.dialogId);
  if (!opening) return;
  const frame = viewerFrame(opening, viewer.title, viewer.withFullscreen, tr);
  try {
    const file = await fetchAndDecryptFile(record, null, opening.signal);
    if (opening.closed()) return;
    const blob = typedBlob(file.decryptedBlob, file.decryptedFilename);
    await viewer.show(opening, frame, blob, file.decryptedFilename);
  } catch (error) {
    failOpening(opening, frame, viewer.errorLabel, error, viewer.errorPrefix);
  }
}

export interface RangeParts {
  className: string;
  min: number;
  max: number;
  value: number;
  step?: number;
}

/** A range input of a viewer's controls, standing at `value` between `min` and `max`. */
export function rangeInput(parts: RangeParts): HTMLInputElement {
  const input = document.createElement('input');
  input.type = 'range';
  input.className = parts.className;
  input.min = String(parts.min);
  input.max = String(parts.max);
  if (parts.step !== undefined) input.step = String(parts.step);
  input.value = String(parts.value);
  return input;
}

/** The text of a failure for a message: an error's message, a plain text as it is. */
export function messageOf(error: unknown): string {
  if (error instanceof Error) return error.message;
  return typeof error === 'string' ? error : String(error);
}
