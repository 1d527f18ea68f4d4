// The modal behaviour every dialog element of the application gets: an `open` property that opens
// the element modally, a "closed" event after it closes, closing by a click on the backdrop, and
// an owner's veto (`beforeClose`) over closes by the backdrop and by Escape.

export interface CompatDialog extends HTMLDialogElement {
  /** Consulted before a close by the backdrop or Escape; false keeps the dialog open. */
  beforeClose?: () => boolean;
  /** True: a click on the backdrop does not close the dialog (Escape still may). */
  __preventOutsideClose?: boolean;
  __modalCompat?: boolean;
}

/** True when the owner's `beforeClose` refuses the close. */
export function closeRefused(dialog: CompatDialog): boolean {
  return typeof dialog.beforeClose === 'function' && dialog.beforeClose() === false;
}

function openModally(dialog: HTMLDialogElement): void {
  try {
    dialog.showModal();
  } catch {
    // Not connected, or already open non-modally: the attribute alone still shows it.
    dialog.setAttribute('open', '');
  }
}

function closeDialog(dialog: HTMLDialogElement): void {
  try {
    dialog.close();
  } catch {
    // Fall through to the attribute.
  }
  if (dialog.hasAttribute('open')) dialog.removeAttribute('open');
}

export function enableDialogCompat(element: HTMLDialogElement | null | undefined): void {
  const dialog = element as CompatDialog | null | undefined;
  if (!dialog || dialog.__modalCompat) return;
  dialog.__modalCompat = true;

  Object.defineProperty(dialog, 'open', {
    configurable: true,
    get: () => dialog.hasAttribute('open'),
    set: (value: unknown) => {
      const wanted = Boolean(value);
      if (wanted === dialog.hasAttribute('open')) return;
      if (wanted) openModally(dialog);
      else closeDialog(dialog);
    },
  });

  // Chromium makes a second Escape without a user gesture in between uncancellable; a refused
  // close that could not be prevented is undone so the owner's veto still holds.
  let reopenAfterClose = false;
  dialog.addEventListener('close', () => {
    if (reopenAfterClose) {
      reopenAfterClose = false;
      openModally(dialog);
      return;
    }
    dialog.dispatchEvent(new Event('closed', { bubbles: false }));
  });

  dialog.addEventListener('click', (event) => {
    if (event.target !== dialog) return;
    if (dialog.__preventOutsideClose || closeRefused(dialog)) return;
    dialog.open = false;
  });

  dialog.addEventListener('cancel', (event) => {
    if (!closeRefused(dialog)) return;
    event.preventDefault();
    if (!event.cancelable) reopenAfterClose = true;
  });
}
