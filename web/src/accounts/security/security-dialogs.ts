// The dialogs of the account security settings, filled on every opening from fresh server
// answers (nothing of them is cached). Their frames stand beside the account dialog, found by id;
// each keeps its changing content in one body element that is rebuilt here. Plain document calls,
// so every part can be rebuilt without a component tree.
import { loadAnimationPlayer } from '../../ui/animation-player';
import { closeAllDialogs } from '../../ui/open-dialog';
import { iconElement } from '../../ui/icons';
import { promptDialog } from '../../ui/dialogs';
import { displayMessage } from '../../ui/toast';
import { throttle } from '../../ui/throttle';
import {
  CodedError,
  beginPasskeyRegistration,
  deletePasskey,
  endSession,
  fetchMfaMethods,
  fetchProfileEmail,
  finishPasskeyRegistration,
  listPasskeys,
  listSessions,
  updateMfaMethods,
  type PasskeyRecord,
} from './security-api';
import { withFreshAuth } from './step-up';
import { NO_SECURITY_KEY_TEXT, securityKeyPresent } from '../../platform/platform';

export const MAX_PASSKEYS = 3;
export const DELETE_THROTTLE_MS = 800;
export const EMAIL_SWITCH_THROTTLE_MS = 3000;

export const SECURITY_TEXTS = {
  noPasskeys: 'You have no passkeys yet. Add one below to sign in without a password.',
  credentialDeleted: 'Credential deleted successfully.',
  passkeyCreated: 'Passkey created.',
  passkeyNotConfirmed: 'Failed to create passkey.',
  passkeyFailed: 'Failed to create passkey',
  invalidOptions: 'Invalid registration options received from the server.',
  alreadyRegistered: 'Error: Authenticator was probably already registered.',
  nameTooLong: 'The passkey name cannot be longer than 12 characters.',
  nameEmpty: 'The passkey name cannot be empty.',
  passkeyFirst: 'Add a passkey first — every account keeps at least one second factor.',
  noSessions: 'No active sessions for this account.',
  sessionDeleted: 'Session deleted successfully.',
  emailChangeUnsupported: 'Changing the contact email/phone is not supported yet.',
  passkeySwitchUnsupported:
    'Switching the passkey factor on or off is not supported yet: it follows your passkeys.',
} as const;

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

function el<K extends keyof HTMLElementTagNameMap>(
  tag: K,
  className = '',
  text?: string,
): HTMLElementTagNameMap[K] {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

function spinner(): HTMLElement {
  const box = el('div', 'flex justify-center py-4');
  box.append(el('span', 'loading loading-spinner loading-md'));
  box.dataset.loading = '';
  return box;
}

function icon(name: string): Element {
  return iconElement(name, 22) ?? el('span');
}

/** The dialog of the dashboard with `id`, and its body emptied for a fresh build. */
function dialogBody(id: string): { dialog: HTMLDialogElement; body: HTMLElement } | null {
  const dialog = document.getElementById(id) as HTMLDialogElement | null;
  const body = dialog?.querySelector<HTMLElement>('[data-security-body]');
  if (!dialog || !body) return null;
  body.replaceChildren();
  return { dialog, body };
}

/** The reason a control cannot be used, under it and named as its description. */
function disabledReason(control: HTMLElement, text: string): HTMLElement {
  const reason = el('p', 'mt-2 text-xs opacity-70', text);
  reason.id = `${control.id}-reason`;
  reason.dataset.disabledReason = '';
  control.setAttribute('aria-describedby', reason.id);
  return reason;
}

function switchRow(
  id: string,
  title: string,
  subtitle: string,
  label: string,
  unsupported?: string,
): { row: HTMLElement; toggle: HTMLInputElement } {
  const row = el(
    'label',
    `mt-4 flex items-center gap-3 rounded-box bg-base-200 px-4 py-3 ${
      unsupported ? 'cursor-default' : 'cursor-pointer'
    }`,
  );
  row.dataset.switchRow = id;
  const texts = el('div', 'flex-1');
  texts.append(el('p', 'font-medium', title), el('p', 'text-xs opacity-70', subtitle));
  const toggle = el('input', 'toggle toggle-primary');
  toggle.type = 'checkbox';
  toggle.id = id;
  toggle.setAttribute('aria-label', label);
  row.append(texts, toggle);
  if (unsupported) {
    // The service has no request for this switch: it shows the state and says why it is fixed.
    toggle.disabled = true;
    texts.append(disabledReason(toggle, unsupported));
  }
  return { row, toggle };
}

function roundDelete(onClick: () => void): HTMLButtonElement {
  const button = el('button', 'btn btn-circle btn-ghost btn-sm text-error');
  button.type = 'button';
  button.setAttribute('aria-label', 'Delete');
  button.title = 'Delete';
  button.append(icon('delete'));
  button.addEventListener('click', onClick);
  return button;
}

function listRow(iconName: string, title: string | HTMLElement, line?: string): HTMLElement {
  const row = el('li', 'flex items-center gap-3 rounded-box px-3 py-2');
  const texts = el('div', 'min-w-0 flex-1');
  texts.append(typeof title === 'string' ? el('p', 'font-medium', title) : title);
  if (line !== undefined) texts.append(el('p', 'text-xs opacity-70', line));
  row.append(icon(iconName), texts);
  return row;
}

// Passkeys ----------------------------------------------------------------------------------

const deletePasskeyThrottled = throttle((record: PasskeyRecord, row: HTMLElement) => {
  void (async () => {
    try {
      await deletePasskey(record.credential_id);
      displayMessage(SECURITY_TEXTS.credentialDeleted, true);
      row.style.transition = 'opacity 0.5s';
      row.style.opacity = '0';
      setTimeout(() => {
        row.remove();
        void fetchAndDisplayWebauthnCredentials();
      }, 500);
    } catch (error) {
      console.error('Error deleting credential:', error);
      displayMessage(`Error: ${errorText(error)}`);
    }
  })();
}, DELETE_THROTTLE_MS);

/**
 * The looping picture above the list, placed once the player knows its embedded module, while the
 * dialog is open. It goes again when the dialog closes: a looping player draws every frame even
 * in a closed dialog (several cores' worth in a web view that renders in software).
 */
function showPasskeyAnimation(dialog: HTMLElement): void {
  const place = dialog.querySelector<HTMLElement>('[data-passkey-animation]');
  if (!place || place.childElementCount > 0) return;
  loadAnimationPlayer().then(
    () => {
      if (place.childElementCount > 0 || !dialog.hasAttribute('open')) return;
      const player = document.createElement('dotlottie-wc');
      player.setAttribute('src', '/animations/home_animation6.lottie');
      player.setAttribute('autoplay', '');
      player.setAttribute('loop', '');
      player.style.width = '200px';
      player.style.height = '200px';
      place.append(player);
      dialog.addEventListener('close', () => player.remove(), { once: true });
    },
    (error: unknown) => console.warn('animation player not loaded', error),
  );
}

/** The passkeys dialog: the passkey switch, the list and the add button, built afresh. */
export async function fetchAndDisplayWebauthnCredentials(): Promise<void> {
  const parts = dialogBody('list-passkeys');
  if (!parts) return;
  const { dialog, body } = parts;
  showPasskeyAnimation(dialog);
  const { row: switchBox, toggle } = switchRow(
    'toggle_passkey_switch',
    'Use passkey as 2FA',
    'Require a passkey tap on every sign-in in addition to your password.',
    'Use this as a two-factor authentication method',
    SECURITY_TEXTS.passkeySwitchUnsupported,
  );
  const list = el('ul', 'mt-3 flex flex-col gap-1');
  list.id = 'credentials-list';
  list.append(spinner());
  const add = el('button', 'btn btn-primary mt-4 w-full');
  add.type = 'button';
  add.id = 'createPasskeyButton';
  add.append(icon('passkey'), el('span', '', 'Add Passkey'));
  add.addEventListener('click', () => void startAddPasskey(add));
  body.append(switchBox, list, add);
  dialog.open = true;

  let passkeys: PasskeyRecord[] = [];
  try {
    passkeys = await listPasskeys();
  } catch (error) {
    displayMessage(`Error: ${errorText(error)}`);
  }
  if (!body.contains(list)) return;
  list.replaceChildren();
  add.disabled = passkeys.length >= MAX_PASSKEYS;
  if (passkeys.length === 0) {
    switchBox.hidden = true;
    list.append(el('p', 'py-3 text-center text-sm opacity-70', SECURITY_TEXTS.noPasskeys));
    return;
  }
  switchBox.hidden = false;
  fetchMfaMethods().then(
    (active) => {
      toggle.checked = active.includes('passkey');
    },
    (error: unknown) => console.error('Failed to fetch MFA methods:', error),
  );
  for (const record of passkeys) {
    const row = listRow('passkey', record.credentialDisplayName);
    row.dataset.credentialId = record.credential_id;
    row.append(roundDelete(() => deletePasskeyThrottled(record, row)));
    list.append(row);
  }
}

/** The name rule of a new passkey (the name is asked for, but the server keeps none). */
export function passkeyNameProblem(name: string): string | null {
  const trimmed = name.trim();
  if (trimmed.length > 12) return SECURITY_TEXTS.nameTooLong;
  if (trimmed.length === 0) return SECURITY_TEXTS.nameEmpty;
  return null;
}

/** "Add Passkey": said once when no security key is plugged in, else the name, then the key. */
async function startAddPasskey(button: HTMLButtonElement): Promise<void> {
  if ((await securityKeyPresent()) === false) {
    displayMessage(NO_SECURITY_KEY_TEXT);
    return;
  }
  askPasskeyName(button);
}

function askPasskeyName(button: HTMLButtonElement): void {
  promptDialog({
    headline: 'Create passkey',
    description: 'Choose passkey name:',
    confirmText: 'OK',
    cancelText: 'Cancel',
    validator: (text) => passkeyNameProblem(text) ?? true,
    onConfirm: () => void addPasskey(button),
  });
}

function authenticatorError(error: unknown): { name: string; message: string } {
  if (error !== null && typeof error === 'object') {
    const { name, message } = error as { name?: unknown; message?: unknown };
    return {
      name: typeof name === 'string' ? name : '',
      message: typeof message === 'string' ? message : String(error),
    };
  }
  return { name: '', message: String(error) };
}

class Reported extends Error {}
class NoKey extends Error {}

export async function addPasskey(button: HTMLButtonElement): Promise<void> {
  button.disabled = true;
  const busy = el('span', 'loading loading-spinner loading-sm');
  button.prepend(busy);
  try {
    const begin = await beginPasskeyRegistration();
    const options = begin.options as Record<string, unknown> | undefined;
    const publicKey = options?.publicKey as Record<string, unknown> | undefined;
    if (!options || typeof options !== 'object' || !(options.challenge || publicKey?.challenge)) {
      throw new Error(SECURITY_TEXTS.invalidOptions);
    }
    const creation = publicKey ?? options;
    let credential: Record<string, unknown>;
    try {
      const { webauthnRegister } = await import('../../platform/platform');
      credential = await webauthnRegister<Record<string, unknown>>(
        window.location.origin,
        creation,
      );
    } catch (error) {
      // The key was pulled out between the check and the ceremony: said once, like before it.
      if ((await securityKeyPresent()) === false) throw new NoKey();
      const { name, message } = authenticatorError(error);
      displayMessage(
        name === 'InvalidStateError'
          ? SECURITY_TEXTS.alreadyRegistered
          : `Error during registration: ${message}`,
      );
      throw new Reported(message);
    }
    const done = await finishPasskeyRegistration(begin.challenge_id, {
      ...credential,
      type: 'public-key',
    });
    busy.remove();
    button.disabled = false;
    if (done.credential_id) {
      displayMessage(SECURITY_TEXTS.passkeyCreated, true);
      await fetchAndDisplayWebauthnCredentials();
    } else {
      displayMessage(SECURITY_TEXTS.passkeyNotConfirmed);
    }
  } catch (error) {
    button.disabled = false;
    busy.remove();
    console.error('Error during passkey creation:', error);
    displayMessage(error instanceof NoKey ? NO_SECURITY_KEY_TEXT : SECURITY_TEXTS.passkeyFailed);
  }
}

// Second factors -----------------------------------------------------------------------------

/** The choice between the two second-factor dialogs. */
export function openChooseMethodDialog(): void {
  const parts = dialogBody('choose-2fa-method-dialog');
  if (!parts) return;
  const menu = el('ul', 'menu mt-4 w-full rounded-box bg-base-200');
  menu.id = 'mfa_methods_list';
  const entry = (id: string, iconName: string, label: string, open: () => Promise<void>) => {
    const item = el('li');
    const button = el('button');
    button.type = 'button';
    button.id = id;
    button.append(icon(iconName), el('span', '', label));
    button.addEventListener('click', () => {
      closeAllDialogs();
      void open();
    });
    item.append(button);
    return item;
  };
  menu.append(
    entry('email_option', 'mail', 'Email', openEmail2faDialog),
    entry('passkey_option', 'passkey', 'Passkeys', fetchAndDisplayWebauthnCredentials),
  );
  parts.body.append(menu);
  parts.dialog.open = true;
}

/** The e-mail second factor: its switch and the address the codes go to. */
export async function openEmail2faDialog(): Promise<void> {
  const parts = dialogBody('email2fa');
  if (!parts) return;
  const { dialog, body } = parts;
  const { row, toggle } = switchRow(
    'toggle_email2fa_switch',
    'Use email as 2FA',
    'We will email a one-time code on every sign-in.',
    'Use email as 2FA',
  );
  const list = el('ul', 'mt-3 flex flex-col gap-1');
  list.id = 'email2fa-list';
  list.append(spinner());
  body.append(row, list);
  dialog.open = true;

  // The state the server last confirmed; a failed flip returns the switch to it.
  let confirmed = false;
  const flip = throttle((wanted: boolean) => {
    toggle.disabled = true;
    void withFreshAuth(() => updateMfaMethods([{ method: 'email', enabled: wanted }]))
      .then(
        (active) => {
          confirmed = active.includes('email');
          toggle.checked = confirmed;
        },
        (error: unknown) => {
          toggle.checked = confirmed;
          displayMessage(
            error instanceof CodedError && error.code === 'passkey_required'
              ? SECURITY_TEXTS.passkeyFirst
              : `Failed to update email 2FA: ${errorText(error)}`,
          );
        },
      )
      .finally(() => (toggle.disabled = false));
  }, EMAIL_SWITCH_THROTTLE_MS);
  toggle.addEventListener('change', () => flip(toggle.checked));

  fetchMfaMethods().then(
    (active) => {
      confirmed = active.includes('email');
      toggle.checked = confirmed;
    },
    (error: unknown) => console.error('Failed to fetch MFA methods:', error),
  );
  try {
    const email = await fetchProfileEmail();
    const headline = el('div');
    headline.append(
      el('p', 'text-sm opacity-70', 'Your current email address is:'),
      el('p', 'font-medium break-all', email),
    );
    list.replaceChildren(listRow('mail', headline));
  } catch (error) {
    list.replaceChildren(
      el('p', 'py-3 text-center text-sm text-error', `Error: ${errorText(error)}`),
    );
  }
}

// Sessions -----------------------------------------------------------------------------------

const LAST_SEEN_FORMAT: Intl.DateTimeFormatOptions = {
  year: 'numeric',
  month: 'long',
  day: 'numeric',
  hour: 'numeric',
  minute: 'numeric',
  second: 'numeric',
};

export function lastSeenText(iso: string): string {
  const date = new Date(iso);
  return Number.isNaN(date.getTime()) ? iso : date.toLocaleString(undefined, LAST_SEEN_FORMAT);
}

const endSessionThrottled = throttle((sessionId: string, row: HTMLElement) => {
  void endSession(sessionId).then(
    () => {
      displayMessage(SECURITY_TEXTS.sessionDeleted, true);
      row.remove();
    },
    (error: unknown) => {
      console.error('Error deleting session:', error);
      displayMessage(`Error: ${errorText(error)}`);
    },
  );
}, DELETE_THROTTLE_MS);

/** The sessions dialog: the current session first, every other one with its end button. */
export async function displayUserSessions(): Promise<void> {
  const parts = dialogBody('list-sessions');
  if (!parts) return;
  const { dialog, body } = parts;
  const scroller = el('div', 'mt-3 overflow-y-auto');
  scroller.style.maxHeight = '60vh';
  const list = el('ul', 'flex flex-col gap-1');
  list.id = 'sessions-list';
  list.append(spinner());
  scroller.append(list);
  body.append(scroller);
  dialog.open = true;

  let sessions: Awaited<ReturnType<typeof listSessions>> = [];
  try {
    sessions = await listSessions();
  } catch (error) {
    displayMessage(`Error: ${errorText(error)}`);
  }
  list.replaceChildren();
  if (sessions.length === 0) {
    list.append(el('p', 'py-3 text-center text-sm opacity-70', SECURITY_TEXTS.noSessions));
    return;
  }
  for (const session of sessions) {
    const title = session.isCurrent
      ? el('p', 'font-bold text-success', `${session.device} - Your current session`)
      : el('p', 'font-medium', session.device);
    const row = listRow(
      'devices',
      title,
      `Browser: ${session.browser} - Last seen: ${lastSeenText(session.lastActive)}`,
    );
    row.dataset.sessionId = session.session_id;
    if (session.isCurrent) row.dataset.current = '';
    else row.append(roundDelete(() => endSessionThrottled(session.session_id, row)));
    list.append(row);
  }
}

// E-mail address -----------------------------------------------------------------------------

/**
 * The address change: the two fields and the confirm button are added on the first opening and
 * kept after it. The service has no request that changes the address, so they stand disabled
 * with the reason under them instead of accepting an address that nothing would send.
 */
export function openChangeEmailDialog(): void {
  const dialog = document.getElementById('change_phone_number-dialog') as HTMLDialogElement | null;
  const body = dialog?.querySelector<HTMLElement>('[data-security-body]');
  if (!dialog || !body) return;
  if (!body.querySelector('#old_phone_number')) {
    const field = (id: string, label: string) => {
      const box = el('label', 'form-control mt-3 w-full');
      const caption = el('span', 'label-text mb-1', label);
      const input = el('input', 'input input-bordered w-full');
      input.type = 'email';
      input.id = id;
      input.disabled = true;
      box.append(caption, input);
      return box;
    };
    const confirm = el('button', 'btn btn-primary mt-4 w-full', 'Confirm');
    confirm.type = 'button';
    confirm.id = 'change_email_confirm';
    confirm.disabled = true;
    body.append(
      field('old_phone_number', 'Old email address:'),
      field('new_phone_number', 'New email address:'),
      confirm,
      disabledReason(confirm, SECURITY_TEXTS.emailChangeUnsupported),
    );
  }
  dialog.open = true;
}

// Password -----------------------------------------------------------------------------------

let authFlowType = '';

/** The dashboard's authentication-flow state; the password dialog acts only in `change_authenticated`. */
export function setAuthFlowType(type: string): void {
  authFlowType = type;
}

const PASSWORD_INPUTS: ReadonlyArray<[id: string, label: string, autocomplete: string]> = [
  ['change-password-input0', 'Current password', 'current-password'],
  ['change-password-input1', 'New password', 'new-password'],
  ['change-password-input2', 'Confirm new password', 'new-password'],
];

/** The password change: the fields and the confirm button are built once and kept. */
export function openChangePasswordDialog(): void {
  setAuthFlowType('change_authenticated');
  const dialog = document.getElementById('change_password-dialog2') as HTMLDialogElement | null;
  const body = dialog?.querySelector<HTMLElement>('[data-security-body]');
  if (!dialog || !body) return;
  if (!body.querySelector('#change-password-confirm')) {
    const inputs = PASSWORD_INPUTS.map(([id, label, autocomplete]) => {
      const box = el('label', 'form-control mt-3 w-full');
      const input = el('input', 'input input-bordered w-full');
      input.type = 'password';
      input.id = id;
      input.autocomplete = autocomplete as AutoFill;
      input.placeholder = label;
      input.setAttribute('aria-label', label);
      box.append(el('span', 'label-text mb-1', label), input);
      body.append(box);
      return input;
    });
    const confirm = el('button', 'btn btn-primary mt-4 w-full', 'Confirm');
    confirm.type = 'button';
    confirm.id = 'change-password-confirm';
    confirm.addEventListener('click', () => void confirmPasswordChange(confirm, inputs));
    body.append(confirm);
  }
  dialog.open = true;
}

async function confirmPasswordChange(
  button: HTMLButtonElement,
  inputs: HTMLInputElement[],
): Promise<void> {
  if (authFlowType !== 'change_authenticated' || button.disabled) return;
  button.disabled = true;
  const busy = el('span', 'loading loading-spinner loading-sm');
  button.prepend(busy);
  try {
    const { changePassword, PASSWORD_CHANGE_TEXTS } = await import('./password-change');
    await changePassword(inputs[0]!.value, inputs[1]!.value, inputs[2]!.value);
    closeAllDialogs();
    displayMessage(PASSWORD_CHANGE_TEXTS.changed, true);
    for (const input of inputs) input.value = '';
  } catch (error) {
    displayMessage(errorText(error));
  } finally {
    busy.remove();
    button.disabled = false;
  }
}
