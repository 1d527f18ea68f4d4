// Where a message must sit to be seen and usable. An open modal dialog lies in the browser's top
// layer, above every z-index, and makes the rest of the document inert; a toast shown while one is
// open is therefore placed inside the dialog that was opened last, and goes back to the body when
// that dialog closes.

let sequence = 0;
const openedAt = new WeakMap<HTMLDialogElement, number>();
const kept = new Set<HTMLElement>();
let observer: MutationObserver | null = null;

/** The modal dialog opened last, or null when none is open. */
export function topModalDialog(): HTMLDialogElement | null {
  if (typeof document === 'undefined') return null;
  let top: HTMLDialogElement | null = null;
  let topSeq = -1;
  for (const dialog of document.querySelectorAll('dialog')) {
    // Every dialog of the application opens modally.
    if (!dialog.hasAttribute('open')) continue;
    // One opened just now, before the observer saw it, is the newest.
    const seq = openedAt.get(dialog) ?? Number.MAX_SAFE_INTEGER;
    if (seq >= topSeq) {
      top = dialog;
      topSeq = seq;
    }
  }
  return top;
}

/** The element a message belongs in now: the top modal dialog, else the body. */
export function messageHost(): HTMLElement {
  return topModalDialog() ?? document.body;
}

function place(element: HTMLElement): void {
  const host = messageHost();
  if (element.parentElement !== host) host.append(element);
}

function watch(): void {
  if (observer || typeof MutationObserver === 'undefined' || !document.documentElement) return;
  for (const dialog of document.querySelectorAll('dialog')) {
    if (dialog.hasAttribute('open')) openedAt.set(dialog, sequence++);
  }
  observer = new MutationObserver((records) => {
    for (const record of records) {
      const dialog = record.target;
      if (!(dialog instanceof HTMLDialogElement)) continue;
      if (dialog.hasAttribute('open')) {
        if (record.oldValue === null) openedAt.set(dialog, sequence++);
      } else {
        openedAt.delete(dialog);
      }
    }
    for (const element of kept) place(element);
  });
  observer.observe(document.documentElement, {
    subtree: true,
    attributes: true,
    attributeFilter: ['open'],
    attributeOldValue: true,
  });
}

/**
 * Keeps `element` in the current message host: placed now, and moved whenever a modal dialog
 * opens or closes. Answers the function that lets it go again.
 */
export function keepAboveDialogs(element: HTMLElement): () => void {
  if (typeof document === 'undefined') return () => {};
  watch();
  kept.add(element);
  place(element);
  return () => {
    kept.delete(element);
  };
}

/** Places `element` in the current host again; for a message shown right after a dialog opened. */
export function raiseAboveDialogs(element: HTMLElement): void {
  if (kept.has(element)) place(element);
}

// Watched from the start, so the order of dialogs opened before the first message is known too.
if (typeof document !== 'undefined') watch();
