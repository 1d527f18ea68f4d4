// @vitest-environment happy-dom
// The sign-up page end to end against a stubbed service: once the server has registered the
// account, the recovery key is shown even when the device fails to store the account's keys.
import 'fake-indexeddb/auto';
import { until } from '../ui/until.test-support';
import { beforeEach, expect, test, vi } from 'vitest';
import * as keyVault from '../crypto/key-vault';
import Signup from './Signup';
import { renderRoute, typeInto } from '../ui/route.test-support';
import { json, stubServiceEachTest } from '../ui/service-stub.test-support';

vi.mock('../crypto/share-keys', () => ({ ensureX25519Keypair: vi.fn(async () => {}) }));
vi.mock('../crypto/key-vault', async (original) => {
  const real = await original<typeof import('../crypto/key-vault')>();
  return {
    ...real,
    saveDexieCacheKey: vi.fn(real.saveDexieCacheKey),
    saveNsec: vi.fn(real.saveNsec),
  };
});

const requests: { path: string; body: Record<string, unknown> }[] = [];
const service = stubServiceEachTest((path, body) => {
  requests.push({ path, body });
  const answer =
    path === 'auth/register'
      ? { user_id: 'u-1' }
      : path === 'auth/otp/request'
        ? { retryAfter: 120 }
        : {};
  return json(200, answer);
});

beforeEach(() => {
  requests.length = 0;
});

test.each([
  ['the cache key', 'saveDexieCacheKey'],
  ['the sealed chat secret', 'saveNsec'],
] as const)(
  'a failing local save of %s still shows the recovery key, with the failure above it',
  async (_what, failing) => {
    vi.mocked(keyVault[failing]).mockRejectedValueOnce(
      new DOMException('The disk is full', 'AbortError'),
    );
    service.mounted(renderRoute('/signup', Signup).dispose);

    const form = await until(
      () => document.querySelector<HTMLFormElement>('#signup-form'),
      'the form',
    );
    typeInto(form.querySelector('input[type="email"]')!, 'new@example.com');
    typeInto(form.querySelector('input[name="password"]')!, 'Secret123');
    typeInto(form.querySelector('input[name="confirm-password"]')!, 'Secret123');
    form.dispatchEvent(new Event('submit', { bubbles: true, cancelable: true }));
    const box = await until(
      () => document.querySelector<HTMLInputElement>('[data-testid="code-dialog"][open] input'),
      'the code dialog',
    );
    typeInto(box, '123456');

    const shown = await until(
      () => document.querySelector('[data-testid="recovery-key"]'),
      'the recovery key',
    );
    const key = shown.textContent ?? '';
    expect(key).toMatch(/^[0-9a-f]{64}$/);
    expect(
      document.querySelector('[data-testid="recovery-key-save-error"]')?.textContent,
    ).toContain('The disk is full');
    expect(requests.map((r) => r.path)).toEqual(['auth/otp/request', 'auth/register']);
    expect(JSON.stringify(requests[1]!.body)).not.toContain(key);
    expect(document.querySelector('[data-testid="code-dialog"][open]')).toBeNull();
  },
);
