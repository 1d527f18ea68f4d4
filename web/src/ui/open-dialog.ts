// The generic dialog builder with its action and menu buttons, and the helper that closes every
// open dialog. Plain document calls, so modules outside components can use them.
import { closeRefused, enableDialogCompat, type CompatDialog } from './dialog-compat';
import { makeButton } from './button';

/** How long a closed dialog of `openDialog` stays in the document for its closing transition. */
export const OPEN_DIALOG_REMOVAL_MS = 320;

export function openDialog(
  id: string,
  headline = '',
  headerAction: Element | null = null,
  description: string | number | Element | null = '',
  ...children: Element[]
): CompatDialog {
  const dialog = document.createElement('dialog') as CompatDialog;
  dialog.id = id;
  dialog.className = 'modal alert-generic generic-dialog';
  enableDialogCompat(dialog);
  // Only the owner's veto stops it: the backdrop closes these dialogs unless beforeClose refuses.
  const closeStep = () => {
    if (!closeRefused(dialog)) dialog.open = false;
  };
  dialog.addEventListener('click', (event) => {
    if (event.target === dialog && dialog.__preventOutsideClose) closeStep();
  });

  const box = document.createElement('div');
  box.className = 'modal-box max-w-xl';

  const header = document.createElement('div');
  header.className = 'absolute right-3 top-3 flex items-center gap-1';
  if (headerAction) header.append(headerAction);
  header.append(
    makeButton({
      className: 'btn btn-sm btn-circle btn-ghost',
      icon: ['close', 20],
      label: 'Close',
      data: { dialogClose: '' },
      onClick: closeStep,
    }),
  );
  box.append(header);

  if (headline) {
    const title = document.createElement('h3');
    title.className = 'px-10 text-center text-lg font-bold';
    title.textContent = headline;
    box.append(title);
  }
  if (description instanceof Element) {
    box.append(description);
  } else if ((typeof description === 'string' && description) || typeof description === 'number') {
    const text = document.createElement('p');
    text.className = 'mt-2 text-center text-sm opacity-80';
    text.textContent = String(description);
    box.append(text);
  }
  const actions = children.filter((child) => child.getAttribute('slot') === 'action');
  box.append(...children.filter((child) => child.getAttribute('slot') !== 'action'));
  if (actions.length > 0) {
    const row = document.createElement('div');
    row.className = 'modal-action';
    row.append(...actions);
    box.append(row);
  }
  dialog.append(box);

  dialog.addEventListener('close', () => {
    setTimeout(() => {
      if (!dialog.open) dialog.remove();
    }, OPEN_DIALOG_REMOVAL_MS);
  });

  document.body.append(dialog);
  // Two frames, so the closed state is painted once and the opening transition runs.
  requestAnimationFrame(() =>
    requestAnimationFrame(() => {
      if (dialog.isConnected) dialog.open = true;
    }),
  );
  return dialog;
}

export interface DialogButton extends HTMLButtonElement {
  loading: boolean;
}

export function createDialogButton(label: string, variant = 'filled'): DialogButton {
  const button = makeButton({
    className:
      variant === 'tonal'
        ? 'btn btn-ghost'
        : variant === 'outlined'
          ? 'btn btn-outline btn-primary'
          : 'btn btn-primary',
    text: label,
    slot: 'action',
  }) as DialogButton;
  button.setAttribute('translate', 'no');

  let kept: Node[] | null = null;
  Object.defineProperty(button, 'loading', {
    configurable: true,
    get: () => kept !== null,
    set: (value: unknown) => {
      if (Boolean(value) === (kept !== null)) return;
      if (value) {
        kept = Array.from(button.childNodes);
        const spinner = document.createElement('span');
        spinner.className = 'loading loading-spinner loading-sm';
        button.replaceChildren(spinner);
        button.disabled = true;
        button.style.opacity = '0.7';
      } else {
        button.replaceChildren(...(kept ?? []));
        kept = null;
        button.disabled = false;
        button.style.opacity = '';
      }
    },
  });
  return button;
}

export function createSheetButton(
  label: string,
  icon: string,
  onClick: (event: MouseEvent) => void,
): HTMLButtonElement {
  const button = makeButton({
    className: 'btn btn-ghost w-full justify-start normal-case',
    icon: [icon, 20],
    onClick,
  });
  button.setAttribute('translate', 'no');
  // The label in a span of its own, so that a long one is cut short instead of widening the sheet.
  const text = document.createElement('span');
  text.className = 'truncate';
  text.textContent = label;
  button.append(text);
  return button;
}

const NAMED_DIALOGS = ['account-dialog', 'chatbotDialog'];

export function closeAllDialogs(selector = 'dialog'): void {
  for (const element of Array.from(document.querySelectorAll(selector))) {
    (element as HTMLDialogElement).open = false;
  }
  for (const id of NAMED_DIALOGS) {
    const element = document.getElementById(id);
    if (element instanceof HTMLDialogElement && element.open) element.close();
  }
}
