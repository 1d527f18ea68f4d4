// @vitest-environment happy-dom
// The account dialog's security buttons on every page that shows the account dialog: each closes
// the open dialogs (the account dialog too) and opens its own dialog with its content, and the
// passkey suggestion after a sign-in opens the passkeys dialog.
import 'fake-indexeddb/auto';
import type { RouteSectionProps } from '@solidjs/router';
import { beforeAll, beforeEach, describe, expect, test, vi } from 'vitest';
import '../accounts/security/start';
import { ACCOUNT_DIALOG_ID } from './AccountDialog';
import { TopNavbar } from './TopNavbar';
import { mountLayoutAt } from './shell-layout.test-support';
import { until } from '../ui/until.test-support';
import { json, stubServiceEachTest } from '../ui/service-stub.test-support';

function Layout(props: RouteSectionProps) {
  return (
    <div class="app-shell">
      <TopNavbar />
      <main>{props.children}</main>
    </div>
  );
}

const PAGES = ['/dashboard', '/chat', '/ai/chat'] as const;

// The dialogs' module is loaded lazily with the account dialog; its first load (with the icon
// library) is slow on a busy machine, so it is loaded once before the tests.
beforeAll(() => import('../accounts/security/SecurityDialogs'), 300_000);
const seen: string[] = [];
const service = stubServiceEachTest((path) => {
  seen.push(path);
  const answer =
    path === 'account/sessions'
      ? { sessions: [] }
      : path === 'webauthn/credentials'
        ? { credentials: [] }
        : {};
  return json(200, answer);
});

beforeEach(() => {
  seen.length = 0;
  vi.stubGlobal('matchMedia', () => ({
    matches: false,
    addEventListener() {},
    removeEventListener() {},
  }));
});

async function mountAt(path: string): Promise<void> {
  service.mounted(mountLayoutAt(path, PAGES, Layout).dispose);
  // The dialogs load with the account dialog.
  await until(() => document.getElementById('list-passkeys'), 'the security dialogs');
}

const click = (element: Element) =>
  element.dispatchEvent(new MouseEvent('click', { bubbles: true }));

describe.each(PAGES)('on %s', (page) => {
  test.each([
    [
      'open_passkey-button',
      'choose-2fa-method-dialog',
      'Verification methods',
      '#mfa_methods_list #email_option',
    ],
    [
      'change_password-button',
      'change_password-dialog2',
      'Choose new password',
      '#change-password-input0',
    ],
    ['open_devices-button', 'list-sessions', 'Active sessions', '#sessions-list'],
    [
      'change_phone_number-button',
      'change_phone_number-dialog',
      'Change email address',
      '#new_phone_number',
    ],
    ['open_privacy-button', 'privacy-dialog', 'Privacy & data', '[role="button"]'],
  ])('%s closes the account dialog and opens %s', async (button, id, headline, part) => {
    await mountAt(page);
    const account = document.getElementById(ACCOUNT_DIALOG_ID) as HTMLDialogElement;
    account.open = true;
    click(document.getElementById(button)!);
    // The privacy dialog is built on demand and opens on the next frames.
    const dialog = await until(
      () => document.querySelector<HTMLDialogElement>(`#${id}[open]`),
      `the dialog ${id} open`,
    );
    expect(account.open).toBe(false);
    expect(dialog.textContent).toContain(headline);
    expect(dialog.querySelector(part)).not.toBeNull();
  });
});

test('the dashboard opened with the passkey suggestion opens the passkeys dialog', async () => {
  await mountAt('/dashboard?suggest_passkey_activation=true');
  const dialog = await until(
    () => document.querySelector<HTMLDialogElement>('#list-passkeys[open]'),
    'the passkeys dialog',
  );
  await until(() => dialog.querySelector('#credentials-list p'), 'the empty list');
  expect(dialog.querySelector('#credentials-list')!.textContent).toBe(
    'You have no passkeys yet. Add one below to sign in without a password.',
  );
  expect(dialog.getAttribute('data-suggested')).toBe('');
  expect(seen).toContain('webauthn/credentials');
});

test('the chat opened with the same query opens no dialog', async () => {
  await mountAt('/chat?suggest_passkey_activation=true');
  await new Promise((r) => setTimeout(r, 50));
  expect(document.querySelector('dialog[open]')).toBeNull();
});

test('the privacy entries open the consent preferences, the export and the deletion', async () => {
  await mountAt('/chat');
  const consent = vi.fn();
  window.addEventListener('qvn:open-consent-prefs', consent);
  const rows = () => [...document.querySelectorAll<HTMLElement>('#privacy-dialog [role="button"]')];
  click(document.getElementById('open_privacy-button')!);
  expect(rows().map((r) => r.firstChild!.textContent)).toEqual([
    'Manage consent preferences',
    'Export my data',
    'Delete my account',
  ]);
  rows()[0]!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
  expect(consent).toHaveBeenCalledTimes(1);
  window.removeEventListener('qvn:open-consent-prefs', consent);
});

test('the second-factor menu offers Email and Passkeys, and Email opens its dialog', async () => {
  await mountAt('/chat');
  click(document.getElementById('open_passkey-button')!);
  const menu = await until(() => document.getElementById('mfa_methods_list'), 'the menu');
  expect([...menu.querySelectorAll('button')].map((b) => b.textContent)).toEqual([
    'Email',
    'Passkeys',
  ]);
  click(document.getElementById('email_option')!);
  const dialog = await until(
    () => document.querySelector<HTMLDialogElement>('#email2fa[open]'),
    'the e-mail dialog',
  );
  expect(dialog.querySelector('h3')!.textContent).toBe('2FA ~ Email');
  expect(dialog.textContent).not.toContain('EMail');
});
