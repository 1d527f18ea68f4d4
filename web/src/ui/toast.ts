// Toasts: the short message (`displayMessage`) and the message with one button
// (`showActionToast`). Built with plain document calls; texts are set as text, never as markup.
import { iconElement } from './icons';

const STACK_CLASS = 'qvn-toast-stack';
const EXIT_MS = 200;

/** The last open dialog in document order, else the body: a modal dialog covers everything else. */
function toastHost(): HTMLElement {
  const open = Array.from(document.querySelectorAll('dialog')).filter((dialog) =>
    dialog.hasAttribute('open'),
  );
  return open.at(-1) ?? document.body;
}

function toastStack(host: HTMLElement): HTMLElement {
  const existing = Array.from(host.children).find((child) => child.classList.contains(STACK_CLASS));
  if (existing) return existing as HTMLElement;
  const stack = document.createElement('div');
  stack.className = STACK_CLASS;
  Object.assign(stack.style, {
    position: 'fixed',
    top: '0.75rem',
    left: '50%',
    transform: 'translateX(-50%)',
    zIndex: '9999',
    display: 'flex',
    flexDirection: 'column',
    alignItems: 'center',
    gap: '0.5rem',
    pointerEvents: 'none',
  });
  host.append(stack);
  return stack;
}

export function displayMessage(text: string, success = false, duration = 4000): void {
  if (typeof document === 'undefined' || !document.body) return;
  const stack = toastStack(toastHost());
  const toast = document.createElement('div');
  toast.setAttribute('role', 'status');
  toast.setAttribute('aria-live', 'polite');
  toast.className = `qvn-toast rounded-box px-4 py-2 text-sm font-medium shadow-lg ${
    success ? 'bg-success text-success-content' : 'bg-error text-error-content'
  }`;
  Object.assign(toast.style, {
    maxWidth: 'min(92vw, 480px)',
    pointerEvents: 'auto',
    opacity: '0',
    transform: 'translateY(-8px)',
    transition: 'opacity 200ms ease-out, transform 200ms ease-out',
  });
  toast.textContent = String(text);
  stack.prepend(toast);
  requestAnimationFrame(() => {
    toast.style.opacity = '1';
    toast.style.transform = 'translateY(0)';
  });

  let dismissed = false;
  const dismiss = () => {
    if (dismissed) return;
    dismissed = true;
    toast.style.opacity = '0';
    toast.style.transform = 'translateY(-8px)';
    setTimeout(() => toast.remove(), EXIT_MS);
  };
  toast.addEventListener('click', dismiss);
  if (duration > 0) setTimeout(dismiss, duration);
}

export function showActionToast(
  text: string,
  buttonLabel: string,
  action: () => unknown,
  duration = 6000,
): HTMLElement {
  const container = document.createElement('div');
  container.className = 'toast toast-end qvn-action-toast';
  Object.assign(container.style, {
    zIndex: '1000',
    position: 'fixed',
    bottom: '1rem',
    right: '1rem',
  });

  const alert = document.createElement('div');
  alert.setAttribute('role', 'alert');
  alert.className = 'alert alert-info max-w-md';
  const message = document.createElement('span');
  message.textContent = String(text);
  const button = document.createElement('button');
  button.type = 'button';
  button.className = 'btn btn-sm btn-ghost';
  button.textContent = String(buttonLabel);
  const close = document.createElement('button');
  close.type = 'button';
  close.className = 'btn btn-sm btn-circle btn-ghost';
  close.setAttribute('aria-label', 'Dismiss');
  const cross = iconElement('close', 18);
  if (cross) close.append(cross);
  alert.append(message, button, close);
  container.append(alert);

  let dismissed = false;
  const dismiss = () => {
    if (dismissed) return;
    dismissed = true;
    container.classList.add('toast-exiting');
    setTimeout(() => container.remove(), EXIT_MS);
  };
  button.addEventListener('click', () => {
    try {
      action();
    } catch (error) {
      console.error('action toast failed:', error);
    }
    dismiss();
  });
  close.addEventListener('click', dismiss);
  if (duration > 0) setTimeout(dismiss, duration);

  document.body.append(container);
  return container;
}
