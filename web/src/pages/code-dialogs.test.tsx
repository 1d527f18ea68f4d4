// @vitest-environment happy-dom
// The e-mail code dialogs of the sign-in and sign-up pages against a stubbed service: each carries
// its own title, its first box takes typing at once, and a wrong code is reported above the
// dialog, where its close button can be used, not under the backdrop.
import 'fake-indexeddb/auto';
import type { Component } from 'solid-js';
import { until } from '../ui/until.test-support';
import { describe, expect, test, vi } from 'vitest';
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
};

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
