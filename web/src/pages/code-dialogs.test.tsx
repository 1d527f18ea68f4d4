// @vitest-environment happy-dom
// The dialogs of the sign-in and sign-up pages against a stubbed service. Each code dialog carries
// its own title and its first box takes typing at once; a wrong code, and a wrong password in the
// passkey unlock prompt, are reported above the dialog, where the message's close button can be
// used, not under the backdrop.
import 'fake-indexeddb/auto';
import type { Component } from 'solid-js';
import { until } from '../ui/until.test-support';
import { describe, expect, test, vi } from 'vitest';
import { bufferToBase64 } from '../crypto/codecs';
import { generateFek, wrapFek } from '../crypto/keys';
import Signin from './Signin';
import Signup from './Signup';
import { renderRoute, typeInto } from '../ui/route.test-support';
import { json, stubServiceEachTest } from '../ui/service-stub.test-support';

vi.mock('../crypto/share-keys', () => ({ ensureX25519Keypair: vi.fn(async () => {}) }));

// Every code is wrong; everything before it succeeds.
const ANSWERS: Record<string, (body: Record<string, unknown>) => Response> = {
  'auth/pre-auth': () => json(200, { public_salt: 'ab'.repeat(32) }),
  'auth/login': (body) =>
    body.otp_code ? json(401, { error: 'Invalid verification code' }) : json(202, {}),
  'auth/otp/request': () => json(200, { retryAfter: 120 }),
  'auth/register': () => json(400, { error: { message: 'Invalid verification code' } }),
  'webauthn/authenticate/options': () =>
    json(200, { has_passkey: true, challenge_id: 'c1', options: { publicKey: {} } }),
  'webauthn/authenticate': () => json(200, passkeyAnswer),
};
// The passkey's answer: the account's key wrapped with a password no test types.
let passkeyAnswer: Record<string, unknown> = {};

const service = stubServiceEachTest((path, body) => (ANSWERS[path] ?? (() => json(404, {})))(body));

function show(path: string, page: Component): void {
  service.mounted(renderRoute(path, page).dispose);
}

const PAGES = [
  {
    name: 'sign-in',
    path: '/signin',
    page: Signin,
    title: 'Verification code',
    fields: [
      ['#login-username', 'someone@example.com'],
      ['#fileEncryptionPassword', 'Secret123'],
    ],
  },
  {
    name: 'sign-up',
    path: '/signup',
    page: Signup,
    title: 'Confirm OTP',
    fields: [
      ['input[type="email"]', 'someone@example.com'],
      ['input[name="password"]', 'Secret123'],
      ['input[name="confirm-password"]', 'Secret123'],
    ],
  },
] as const;

function fill(form: HTMLFormElement, fields: readonly (readonly [string, string])[]): void {
  for (const [selector, value] of fields) typeInto(form.querySelector(selector)!, value);
}

describe.each(PAGES)('the $name code dialog', ({ path, page, title, fields }) => {
  test('is titled, focuses its first box, and reports a wrong code above itself', async () => {
    show(path, page);
    const form = await until(() => document.querySelector<HTMLFormElement>('form'), 'the form');
    fill(form, fields);
    form.dispatchEvent(new Event('submit', { bubbles: true, cancelable: true }));
    const dialog = await until(
      () => document.querySelector<HTMLDialogElement>('[data-testid="code-dialog"][open]'),
      'the code dialog',
    );
    const heading = document.getElementById(dialog.getAttribute('aria-labelledby') ?? '');
    // The sign-up page's texts come from its own dictionary, which may still be on its way.
    await until(() => heading?.textContent?.trim() === title, `the title ${title}`);

    const boxes = [...dialog.querySelectorAll<HTMLInputElement>('[data-otp-input] input')];
    await until(() => document.activeElement === boxes[0], 'the first box to take the focus');

    typeInto(boxes[0]!, '000000');
    const message = await until(
      () => document.querySelector<HTMLElement>('[data-testid="auth-message"]'),
      'the message',
    );
    expect(message.textContent).toContain('Invalid verification code');
    expect(message.closest('dialog')).toBe(dialog);
    // The boxes were disabled while the code was checked; typing goes on where it started.
    await until(() => document.activeElement === boxes[0], 'the focus back in the first box');

    message.querySelector<HTMLButtonElement>('button[aria-label="Close"]')!.click();
    await until(
      () => !document.querySelector('[data-testid="auth-message"]'),
      'the message to close',
    );
  });
});

test('a message shown after the code dialog closed stands in the page again', async () => {
  show('/signin', Signin);
  const form = await until(() => document.querySelector<HTMLFormElement>('form'), 'the form');
  fill(form, PAGES[0].fields);
  form.dispatchEvent(new Event('submit', { bubbles: true, cancelable: true }));
  const dialog = await until(
    () => document.querySelector<HTMLDialogElement>('[data-testid="code-dialog"][open]'),
    'the code dialog',
  );
  const layer = document.querySelector('[data-message-layer]');
  await until(() => layer?.parentElement === dialog, 'the message layer inside the dialog');
  [...dialog.querySelectorAll<HTMLButtonElement>('button')]
    .find((b) => b.textContent?.trim() === 'Cancel')!
    .click();
  await until(() => layer?.parentElement === document.body, 'the message layer back in the body');
  form.querySelector<HTMLInputElement>('#fileEncryptionPassword')!.value = '';
  typeInto(form.querySelector('#fileEncryptionPassword')!, '');
  form.dispatchEvent(new Event('submit', { bubbles: true, cancelable: true }));
  const message = await until(
    () => document.querySelector<HTMLElement>('[data-testid="auth-message"]'),
    'the message',
  );
  expect(message.textContent).toContain('Email and Password are required.');
  expect(message.closest('dialog')).toBeNull();
});

test('a wrong password in the passkey unlock prompt is reported inside the prompt', async () => {
  const wrap = await wrapFek(await generateFek(), 'Right-Passw0rd');
  passkeyAnswer = {
    user_id: 'user-1',
    encrypted_efk_hex: bufferToBase64(wrap.encryptedEFK),
    salt_hex_efk: bufferToBase64(wrap.salt),
  };
  // The passkey ceremony is the shell's; its bridge answers with a credential.
  vi.stubGlobal('__QVN_INTERNALS__', {
    invoke: async () => ({ id: 'cred', response: {} }),
    transformCallback: () => 1,
    unregisterCallback: () => {},
  });
  show('/signin', Signin);
  const form = await until(() => document.querySelector<HTMLFormElement>('form'), 'the form');
  typeInto(form.querySelector('#login-username')!, 'someone@example.com');
  form.querySelector<HTMLButtonElement>('#passkey-signin-button')!.click();
  const PROMPT = 'dialog[data-testid="unlock-prompt"][open]';
  const first = await until(() => document.querySelector<HTMLDialogElement>(PROMPT), 'the prompt');
  typeInto(first.querySelector('input')!, 'Wrong-Passw0rd');
  first.querySelector<HTMLButtonElement>('[data-action="confirm"]')!.click();

  // The prompt asks again; the message stands in the prompt now open.
  const again = await until(() => {
    const open = document.querySelector<HTMLDialogElement>(PROMPT);
    return open !== first ? open : null;
  }, 'the prompt asking again');
  const message = await until(
    () => again.querySelector<HTMLElement>('[data-testid="auth-message"]'),
    'the message inside the prompt',
  );
  expect(message.textContent).toContain('Wrong password');
  message.querySelector<HTMLButtonElement>('button[aria-label="Close"]')!.click();
  await until(
    () => !document.querySelector('[data-testid="auth-message"]'),
    'the message to close',
  );
  expect(again.open).toBe(true);

  // Cancelling ends the sign-in, and its message stands in the page again.
  again.querySelector<HTMLButtonElement>('[data-action="cancel"]')!.click();
  const cancelled = await until(
    () => document.querySelector<HTMLElement>('[data-testid="auth-message"]'),
    'the cancellation message',
  );
  expect(cancelled.textContent).toContain('Unlock cancelled.');
  expect(cancelled.closest('dialog')).toBeNull();
});
