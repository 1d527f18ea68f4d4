// @vitest-environment happy-dom
// The state rules of the shared dialogs and toasts on a real (happy-dom) document.
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { enableDialogCompat, type CompatDialog } from './dialog-compat';
import { confirmDialog, promptDialog } from './dialogs';
import { closeAllDialogs, createDialogButton, createSheetButton, openDialog } from './open-dialog';
import { displayMessage, showActionToast } from './toast';

// What a browser does on Escape: a cancel event, and the close unless it was prevented.
function pressEscape(dialog: HTMLDialogElement): void {
  const cancel = new Event('cancel', { cancelable: true });
  if (dialog.dispatchEvent(cancel)) dialog.close();
}

const clickBackdrop = (dialog: HTMLDialogElement) =>
  dialog.dispatchEvent(new MouseEvent('click', { bubbles: true }));
const frames = () => vi.advanceTimersByTime(50);
const settle = async () => {
  frames();
  await Promise.resolve();
  await Promise.resolve();
};

beforeEach(() => {
  vi.useFakeTimers({
    toFake: [
      'setTimeout',
      'clearTimeout',
      'setInterval',
      'requestAnimationFrame',
      'queueMicrotask',
    ],
  });
});
afterEach(() => {
  vi.useRealTimers();
  document.body.replaceChildren();
});

function compatDialog(): CompatDialog {
  const dialog = document.createElement('dialog') as CompatDialog;
  document.body.append(dialog);
  enableDialogCompat(dialog);
  return dialog;
}

describe('enableDialogCompat', () => {
  test('open follows the attribute and opens modally; a second call changes nothing', () => {
    const dialog = compatDialog();
    const showModal = vi.spyOn(dialog, 'showModal');
    enableDialogCompat(dialog);
    dialog.open = true;
    expect(dialog.hasAttribute('open')).toBe(true);
    expect(dialog.open).toBe(true);
    dialog.open = true;
    expect(showModal).toHaveBeenCalledTimes(1);
    dialog.open = false;
    expect(dialog.hasAttribute('open')).toBe(false);
  });

  test('a failing modal call falls back to the attribute', () => {
    const dialog = compatDialog();
    vi.spyOn(dialog, 'showModal').mockImplementation(() => {
      throw new DOMException('not connected', 'InvalidStateError');
    });
    dialog.open = true;
    expect(dialog.getAttribute('open')).toBe('');
  });

  test('closing dispatches one "closed" that does not bubble', () => {
    const dialog = compatDialog();
    const seen: boolean[] = [];
    dialog.addEventListener('closed', (event) => seen.push(event.bubbles));
    document.body.addEventListener('closed', () => seen.push(true));
    dialog.open = true;
    dialog.open = false;
    expect(seen).toEqual([false]);
  });

  test.each([
    ['no owner veto', {}, { backdrop: false, escape: false }],
    ['beforeClose true', { beforeClose: () => true }, { backdrop: false, escape: false }],
    ['beforeClose false', { beforeClose: () => false }, { backdrop: true, escape: true }],
    ['__preventOutsideClose', { __preventOutsideClose: true }, { backdrop: true, escape: false }],
  ])('%s: which closes are refused', (_, owner, refused) => {
    const dialog = compatDialog();
    Object.assign(dialog, owner);
    dialog.open = true;
    clickBackdrop(dialog);
    expect(dialog.open).toBe(refused.backdrop);
    dialog.open = true;
    pressEscape(dialog);
    expect(dialog.open).toBe(refused.escape);
    // The owner itself can always close it.
    dialog.open = false;
    expect(dialog.open).toBe(false);
  });

  test('a click inside the box is no backdrop click', () => {
    const dialog = compatDialog();
    const box = document.createElement('div');
    dialog.append(box);
    dialog.open = true;
    box.dispatchEvent(new MouseEvent('click', { bubbles: true }));
    expect(dialog.open).toBe(true);
  });

  test('a refused Escape that cannot be prevented is undone, with no "closed"', () => {
    const dialog = compatDialog();
    dialog.beforeClose = () => false;
    const closed = vi.fn();
    dialog.addEventListener('closed', closed);
    dialog.open = true;
    // Chromium's second Escape without a gesture in between: not cancellable.
    const cancel = new Event('cancel', { cancelable: false });
    dialog.dispatchEvent(cancel);
    dialog.close();
    expect(dialog.open).toBe(true);
    expect(closed).not.toHaveBeenCalled();
  });
});

describe('confirmDialog', () => {
  const button = (dialog: HTMLElement, action: string) =>
    dialog.querySelector<HTMLButtonElement>(`button[data-action="${action}"]`)!;

  test('builds the base with its texts as text and opens on the next frame', () => {
    const dialog = confirmDialog({ headline: '<b>Delete?</b>', description: 'Gone for good' });
    expect(dialog.isConnected).toBe(true);
    expect(dialog.className).toBe('modal alert-generic generic-dialog');
    expect(dialog.querySelector('h3')!.textContent).toBe('<b>Delete?</b>');
    expect(dialog.querySelector('b')).toBeNull();
    expect(dialog.open).toBe(false);
    frames();
    expect(dialog.open).toBe(true);
    expect([...dialog.querySelectorAll('.modal-action button')].map((b) => b.textContent)).toEqual([
      'Cancel',
      'OK',
    ]);
  });

  test.each([
    [
      'confirm button',
      (d: HTMLDialogElement) => button(d, 'confirm').click(),
      { confirm: 1, cancel: 0 },
    ],
    [
      'cancel button',
      (d: HTMLDialogElement) => button(d, 'cancel').click(),
      { confirm: 0, cancel: 1 },
    ],
    ['Escape', pressEscape, { confirm: 0, cancel: 1 }],
    ['backdrop', clickBackdrop, { confirm: 0, cancel: 1 }],
    ['open = false', (d: HTMLDialogElement) => (d.open = false), { confirm: 0, cancel: 1 }],
  ])('%s runs exactly one handler and removes the dialog', async (_, act, expected) => {
    const onConfirm = vi.fn();
    const onCancel = vi.fn();
    const dialog = confirmDialog({ onConfirm, onCancel });
    frames();
    act(dialog);
    await settle();
    // A second attempt after the first outcome changes nothing.
    button(dialog, 'confirm').click();
    button(dialog, 'cancel').click();
    await settle();
    expect({ confirm: onConfirm.mock.calls.length, cancel: onCancel.mock.calls.length }).toEqual(
      expected,
    );
    expect(dialog.isConnected).toBe(false);
  });

  test('failing handlers are swallowed and the dialog still closes', async () => {
    const dialog = confirmDialog({
      onConfirm: () => Promise.reject(new Error('async failure')),
      onCancel: () => {
        throw new Error('never reached');
      },
    });
    frames();
    button(dialog, 'confirm').click();
    await settle();
    expect(dialog.isConnected).toBe(false);
    const second = confirmDialog({
      onCancel: () => {
        throw new Error('sync failure');
      },
    });
    frames();
    expect(() => button(second, 'cancel').click()).not.toThrow();
    await settle();
    expect(second.isConnected).toBe(false);
  });
});

describe('promptDialog', () => {
  const parts = (dialog: HTMLElement) => ({
    input: dialog.querySelector('input')!,
    error: dialog.querySelector<HTMLElement>('p.text-error')!,
    confirm: dialog.querySelector<HTMLButtonElement>('button[data-action="confirm"]')!,
  });

  test.each([
    [() => 'Name required.', 'Name required.'],
    [() => false, 'Invalid input'],
    [() => '', 'Invalid input'],
    [() => 1, 'Invalid input'],
  ])('a validator answering %s shows %s and keeps the dialog open', async (validator, message) => {
    const onConfirm = vi.fn();
    const dialog = promptDialog({ validator, onConfirm });
    frames();
    const { confirm, error } = parts(dialog);
    expect(error.hidden).toBe(true);
    confirm.click();
    await settle();
    expect(error.hidden).toBe(false);
    expect(error.textContent).toBe(message);
    expect(dialog.open).toBe(true);
    expect(onConfirm).not.toHaveBeenCalled();
  });

  test('Enter confirms with the text once the validator accepts; the input has the focus', async () => {
    const onConfirm = vi.fn();
    const onCancel = vi.fn();
    const dialog = promptDialog({
      value: 'draft',
      type: 'text',
      autocomplete: 'off',
      validator: (text) => (text.trim() ? true : 'Name required.'),
      onConfirm,
      onCancel,
    });
    frames();
    const { input } = parts(dialog);
    expect(document.activeElement).toBe(input);
    expect(input.value).toBe('draft');
    expect(input.getAttribute('autocomplete')).toBe('off');
    input.value = 'Holiday photos';
    const enter = new KeyboardEvent('keydown', { key: 'Enter', cancelable: true });
    input.dispatchEvent(enter);
    expect(enter.defaultPrevented).toBe(true);
    await settle();
    expect(onConfirm).toHaveBeenCalledExactlyOnceWith('Holiday photos');
    expect(onCancel).not.toHaveBeenCalled();
    expect(dialog.isConnected).toBe(false);
  });

  test('Escape ends a caller waiting for either handler, through onCancel once', async () => {
    let resolveWait!: (outcome: string) => void;
    const wait = new Promise<string>((resolve) => (resolveWait = resolve));
    const onCancel = vi.fn(() => resolveWait('cancelled'));
    const dialog = promptDialog({ onConfirm: () => resolveWait('confirmed'), onCancel });
    frames();
    pressEscape(dialog);
    await settle();
    expect(await wait).toBe('cancelled');
    expect(onCancel).toHaveBeenCalledTimes(1);
  });

  test('autocomplete is left alone unless given', () => {
    expect(parts(promptDialog()).input.hasAttribute('autocomplete')).toBe(false);
  });
});

describe('openDialog', () => {
  test('lays out close button, headline, header action, description, children and the action row', () => {
    const action = document.createElement('button');
    action.id = 'header-action';
    const body = document.createElement('p');
    body.id = 'body';
    const ok = createDialogButton('OK');
    const later = createDialogButton('Later', 'tonal');
    const dialog = openDialog('share-dialog', 'Share', action, 42, ok, body, later);
    expect(dialog.id).toBe('share-dialog');
    const box = dialog.querySelector('.modal-box.max-w-xl')!;
    expect(box.querySelector('button[aria-label="Close"]')).not.toBeNull();
    expect(box.querySelector('#header-action')).not.toBeNull();
    expect(box.querySelector('h3')!.textContent).toBe('Share');
    expect(box.querySelector('p')!.textContent).toBe('42');
    expect(box.querySelector('#body')!.parentElement).toBe(box);
    expect([...box.querySelectorAll('.modal-action > button')].map((b) => b.textContent)).toEqual([
      'OK',
      'Later',
    ]);
    expect(dialog.open).toBe(false);
    frames();
    expect(dialog.open).toBe(true);
  });

  test('an empty headline and description leave no elements; no action children, no row', () => {
    const dialog = openDialog('plain');
    expect(dialog.querySelector('h3')).toBeNull();
    expect(dialog.querySelector('p')).toBeNull();
    expect(dialog.querySelector('.modal-action')).toBeNull();
  });

  test('beforeClose false refuses the backdrop, Escape and the close button; open = false still closes', () => {
    const dialog = openDialog('guarded', 'Uploading');
    dialog.beforeClose = () => false;
    frames();
    clickBackdrop(dialog);
    pressEscape(dialog);
    dialog.querySelector<HTMLButtonElement>('[data-dialog-close]')!.click();
    expect(dialog.open).toBe(true);
    dialog.open = false;
    expect(dialog.open).toBe(false);
  });

  test('the backdrop closes it even with __preventOutsideClose; it is removed 320 ms after closing', () => {
    const dialog = openDialog('closable');
    dialog.__preventOutsideClose = true;
    frames();
    clickBackdrop(dialog);
    expect(dialog.open).toBe(false);
    vi.advanceTimersByTime(300);
    expect(dialog.isConnected).toBe(true);
    vi.advanceTimersByTime(30);
    expect(dialog.isConnected).toBe(false);
  });
});

describe('buttons', () => {
  test.each([
    ['filled', 'btn btn-primary'],
    ['tonal', 'btn btn-ghost'],
    ['outlined', 'btn btn-outline btn-primary'],
    ['anything', 'btn btn-primary'],
  ])('variant %s is styled %s', (variant, className) => {
    const button = createDialogButton('Go', variant);
    expect(button.className).toBe(className);
    expect(button.slot).toBe('action');
    expect(button.getAttribute('translate')).toBe('no');
  });

  test('loading keeps the content aside and restores it', () => {
    const button = createDialogButton('Save');
    button.loading = true;
    expect(button.disabled).toBe(true);
    expect(button.textContent).toBe('');
    expect(button.querySelector('.loading-spinner')).not.toBeNull();
    button.loading = true;
    button.loading = false;
    expect(button.textContent).toBe('Save');
    expect(button.disabled).toBe(false);
    expect(button.loading).toBe(false);
  });

  test('a sheet button has its icon (none for an unknown name), its label as text and its handler', () => {
    const onClick = vi.fn();
    const button = createSheetButton('<i>Rename</i>', 'drive-file-rename-outline', onClick);
    expect(button.querySelector('svg')).not.toBeNull();
    expect(button.querySelector('span.truncate')!.textContent).toBe('<i>Rename</i>');
    button.click();
    expect(onClick).toHaveBeenCalledTimes(1);
    expect(createSheetButton('X', 'no-such-icon', () => {}).querySelector('svg')).toBeNull();
  });
});

test('closeAllDialogs closes every matching dialog and the two named ones', () => {
  const first = compatDialog();
  const second = compatDialog();
  const account = document.createElement('dialog');
  account.id = 'account-dialog';
  document.body.append(account);
  first.open = true;
  second.open = true;
  account.showModal();
  closeAllDialogs('dialog.modal');
  expect([first.open, second.open, account.open]).toEqual([true, true, false]);
  closeAllDialogs();
  expect([first.open, second.open]).toEqual([false, false]);
});

describe('displayMessage', () => {
  const stacks = () => [...document.querySelectorAll('.qvn-toast-stack')];

  test('newest first in the body stack; a click dismisses, the duration too', () => {
    displayMessage('first');
    displayMessage('<img src=x onerror=alert(1)>', true, 1000);
    const [stack] = stacks();
    expect(stack!.parentElement).toBe(document.body);
    const toasts = [...stack!.children] as HTMLElement[];
    expect(toasts.map((t) => t.textContent)).toEqual(['<img src=x onerror=alert(1)>', 'first']);
    expect(stack!.querySelector('img')).toBeNull();
    expect(toasts[0]!.getAttribute('role')).toBe('status');
    expect(toasts[0]!.className).toContain('bg-success');
    expect(toasts[1]!.className).toContain('bg-error');
    vi.advanceTimersByTime(1200);
    expect(stack!.children).toHaveLength(1);
    (stack!.children[0] as HTMLElement).click();
    vi.advanceTimersByTime(250);
    expect(stack!.children).toHaveLength(0);
  });

  test('inside the last open dialog while one is open, back in the body once it is gone', async () => {
    displayMessage('before');
    const dialog = confirmDialog({ headline: 'Sure?' });
    frames();
    displayMessage('inside');
    const inner = dialog.querySelector('.qvn-toast-stack');
    expect(inner?.textContent).toBe('inside');
    dialog.open = false;
    await settle();
    expect(dialog.isConnected).toBe(false);
    displayMessage('after');
    expect(stacks()).toHaveLength(1);
    expect(stacks()[0]!.parentElement).toBe(document.body);
    expect([...stacks()[0]!.children].map((t) => t.textContent)).toEqual(['after', 'before']);
  });
});

describe('showActionToast', () => {
  test('with duration 0 it stays until its button is used; the action runs first', () => {
    const order: string[] = [];
    const toast = showActionToast(
      '3 uploads were interrupted',
      'Resume',
      () => order.push('action'),
      0,
    );
    expect(toast.parentElement).toBe(document.body);
    expect(toast.className).toContain('toast-end');
    vi.advanceTimersByTime(60_000);
    expect(toast.isConnected).toBe(true);
    toast.querySelector<HTMLButtonElement>('.alert > button:not([aria-label])')!.click();
    expect(order).toEqual(['action']);
    expect(toast.classList.contains('toast-exiting')).toBe(true);
    vi.advanceTimersByTime(200);
    expect(toast.isConnected).toBe(false);
  });

  test('dismissed after 6000 ms by default, and by its dismiss button; a throwing action still dismisses', () => {
    const timed = showActionToast('t', 'b', () => {});
    vi.advanceTimersByTime(6200);
    expect(timed.isConnected).toBe(false);
    const dismissed = showActionToast('t', 'b', () => {}, 0);
    dismissed.querySelector<HTMLButtonElement>('button[aria-label="Dismiss"]')!.click();
    vi.advanceTimersByTime(200);
    expect(dismissed.isConnected).toBe(false);
    const throwing = showActionToast(
      't',
      'b',
      () => {
        throw new Error('boom');
      },
      0,
    );
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    throwing.querySelector<HTMLButtonElement>('.alert > button:not([aria-label])')!.click();
    expect(logged).toHaveBeenCalledWith('action toast failed:', expect.any(Error));
    expect(throwing.classList.contains('toast-exiting')).toBe(true);
  });
});
