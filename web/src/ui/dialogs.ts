// The shared confirmation dialog and the dialog with one input, built with plain document calls
// so that any module (the upload engine included) can ask the user. Each call makes a new dialog
// element that removes itself once it closes.
//
// Exactly one of onConfirm and onCancel runs per dialog: confirming closes the dialog, and that
// close must not count as a cancel as well.
import { enableDialogCompat, type CompatDialog } from './dialog-compat';

export interface ConfirmDialogOptions {
  headline?: string;
  description?: string;
  confirmText?: string;
  cancelText?: string;
  onConfirm?: () => unknown;
  onCancel?: () => unknown;
}

export interface PromptDialogOptions extends Omit<ConfirmDialogOptions, 'onConfirm'> {
  value?: string;
  type?: string;
  autocomplete?: string;
  /** true accepts the text; a message text (or anything else) keeps the dialog open. */
  validator?: (text: string) => true | string | unknown;
  onConfirm?: (text: string) => unknown;
}

/** Runs a caller's handler; what it throws or rejects with is not the dialog's business. */
function runQuietly(handler: (() => unknown) | undefined): void {
  if (typeof handler !== 'function') return;
  try {
    const result = handler();
    if (result && typeof (result as Promise<unknown>).then === 'function') {
      (result as Promise<unknown>).then(undefined, () => {});
    }
  } catch {
    // Swallowed on purpose: a failing handler must not keep the dialog on screen.
  }
}

function element<K extends keyof HTMLElementTagNameMap>(tag: K, className = '', text?: string) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

interface DialogBase {
  dialog: CompatDialog;
  box: HTMLDivElement;
  /** Settles the dialog once: the first outcome wins, later ones are ignored. */
  settle: (outcome: 'confirm' | 'cancel', run?: () => unknown) => void;
}

function dialogBase(options: Omit<ConfirmDialogOptions, 'onConfirm'>): DialogBase {
  const dialog = element('dialog', 'modal alert-generic generic-dialog') as CompatDialog;
  dialog.style.padding = '2rem';
  enableDialogCompat(dialog);
  const box = element('div', 'modal-box max-w-lg');
  if (options.headline) box.append(element('h3', 'text-lg font-bold', options.headline));
  if (options.description) box.append(element('p', 'mt-2 text-sm opacity-80', options.description));
  dialog.append(box);

  let settled = false;
  const settle: DialogBase['settle'] = (outcome, run) => {
    if (settled) return;
    settled = true;
    runQuietly(outcome === 'cancel' ? options.onCancel : run);
    dialog.open = false;
  };
  // Escape, the backdrop, or anyone setting open to false: a cancel, unless already settled.
  dialog.addEventListener('close', () => {
    // A refused close reopens the dialog (see enableDialogCompat); only a real close settles.
    queueMicrotask(() => {
      if (dialog.open) return;
      settle('cancel');
      dialog.remove();
    });
  });
  return { dialog, box, settle };
}

function actionRow(
  options: Omit<ConfirmDialogOptions, 'onConfirm'>,
  onConfirm: () => void,
  onCancel: () => void,
): HTMLDivElement {
  const row = element('div', 'modal-action');
  const cancel = element('button', 'btn btn-ghost', options.cancelText ?? 'Cancel');
  cancel.type = 'button';
  cancel.dataset.action = 'cancel';
  cancel.addEventListener('click', onCancel);
  const confirm = element('button', 'btn btn-primary', options.confirmText ?? 'OK');
  confirm.type = 'button';
  confirm.dataset.action = 'confirm';
  confirm.addEventListener('click', onConfirm);
  row.append(cancel, confirm);
  return row;
}

function show(dialog: CompatDialog, afterOpen?: () => void): void {
  document.body.append(dialog);
  requestAnimationFrame(() => {
    if (!dialog.isConnected) return;
    dialog.open = true;
    afterOpen?.();
  });
}

export function confirmDialog(options: ConfirmDialogOptions = {}): HTMLDialogElement {
  const { dialog, box, settle } = dialogBase(options);
  box.append(
    actionRow(
      options,
      () => settle('confirm', options.onConfirm),
      () => settle('cancel'),
    ),
  );
  show(dialog);
  return dialog;
}

export function promptDialog(options: PromptDialogOptions = {}): HTMLDialogElement {
  const { dialog, box, settle } = dialogBase(options);
  const input = element('input', 'input input-bordered mt-4 w-full');
  input.type = options.type ?? 'text';
  if (options.autocomplete !== undefined) input.setAttribute('autocomplete', options.autocomplete);
  input.value = options.value ?? '';
  const error = element('p', 'mt-2 text-sm text-error');
  error.hidden = true;

  const confirm = () => {
    const text = input.value;
    if (typeof options.validator === 'function') {
      let answer: unknown;
      try {
        answer = options.validator(text);
      } catch (failure) {
        answer = failure instanceof Error ? failure.message : undefined;
      }
      if (answer !== true) {
        error.textContent = typeof answer === 'string' && answer ? answer : 'Invalid input';
        error.hidden = false;
        return;
      }
    }
    error.textContent = '';
    error.hidden = true;
    settle('confirm', () => options.onConfirm?.(text));
  };
  input.addEventListener('keydown', (event) => {
    if (event.key !== 'Enter') return;
    event.preventDefault();
    confirm();
  });

  box.append(
    input,
    error,
    actionRow(options, confirm, () => settle('cancel')),
  );
  show(dialog, () => input.focus());
  return dialog;
}
