// @vitest-environment happy-dom
// The captcha field in its forms: without a site key nothing is rendered or loaded and no token
// field is sent; with one, the sign-up form sends the solved token once and clears it after the
// request. The provider itself is tried against the stand-in's copy of its script in Chromium.
import 'fake-indexeddb/auto';
import { render } from 'solid-js/web';
import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { until } from '../ui/until.test-support';
import { TurnstileWidget } from '../ui/TurnstileWidget';
import type { TurnstileRenderOptions } from '../ui/turnstile';
import { renderRoute, typeInto } from '../ui/route.test-support';

const settings = vi.hoisted(() => ({ signupKey: '' }));
vi.mock('../ui/TurnstileWidget', async (original) => {
  const real = await original<typeof import('../ui/TurnstileWidget')>();
  return {
    ...real,
    captchaSiteKey: (form: string) => (form === 'signup' ? settings.signupKey : ''),
  };
});
vi.mock('../crypto/share-keys', () => ({ ensureX25519Keypair: vi.fn(async () => {}) }));

const bodies: Record<string, unknown>[] = [];
let dispose = () => {};

beforeEach(() => {
  bodies.length = 0;
  vi.stubGlobal('fetch', async (input: RequestInfo | URL, init?: RequestInit) => {
    bodies.push(JSON.parse(String(init?.body ?? '{}')) as Record<string, unknown>);
    void input;
    return new Response(JSON.stringify({ retryAfter: 120 }), {
      headers: { 'Content-Type': 'application/json' },
    });
  });
});

afterEach(() => {
  dispose();
  document.body.replaceChildren();
  document.head.querySelectorAll('script').forEach((s) => s.remove());
  delete window.turnstile;
  settings.signupKey = '';
  vi.unstubAllGlobals();
});

test('without a site key the field renders nothing and loads no script', () => {
  const host = document.createElement('div');
  document.body.append(host);
  dispose = render(() => <TurnstileWidget siteKey="" action="signup" onToken={() => {}} />, host);
  expect(host.innerHTML).toBe('');
  expect(document.getElementById('qvn-turnstile-script')).toBeNull();
});

test.each([
  ['no site key', '', [undefined, undefined]],
  ['a site key and a solved challenge', 'site-key', ['solved-token', undefined]],
])('the sign-up form with %s', async (_case, key, sent) => {
  settings.signupKey = key;
  const rendered: TurnstileRenderOptions[] = [];
  window.turnstile = {
    render: (_container, options) => {
      rendered.push(options);
      return 'w1';
    },
    remove: () => {},
  };
  const { default: Signup } = await import('../pages/Signup');
  dispose = renderRoute('/signup', Signup).dispose;
  const form = await until(
    () => document.querySelector<HTMLFormElement>('#signup-form'),
    'the form',
  );
  if (key) {
    const options = await until(() => rendered[0], 'the widget');
    expect([options.sitekey, options.action]).toEqual(['site-key', 'signup']);
    options.callback('solved-token');
  } else {
    expect(form.querySelector('[data-captcha]')).toBeNull();
  }
  typeInto(form.querySelector('input[type="email"]')!, 'new@example.com');
  typeInto(form.querySelector('input[name="password"]')!, 'Secret123');
  typeInto(form.querySelector('input[name="confirm-password"]')!, 'Secret123');
  for (let i = 0; i < 2; i++) {
    form.dispatchEvent(new Event('submit', { bubbles: true, cancelable: true }));
    await until(() => bodies.length === i + 1, `code request ${i + 1}`);
    await until(
      () => !form.querySelector<HTMLButtonElement>('button[type="submit"]')?.disabled,
      'the form again',
    );
  }
  expect(bodies.map((b) => b.cf_turnstile_response)).toEqual(sent);
  expect(bodies.every((b) => b.scope === 'registration')).toBe(true);
});
