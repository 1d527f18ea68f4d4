// @vitest-environment happy-dom
// The cookie banner and the preferences modal on a real (happy-dom) document against a stubbed
// service: "Accept all", "Reject optional" and "Manage preferences", the "qvn:consent" event each
// stored answer sends, and the modal as a modal dialog (focus inside, Escape closes it).
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { until } from '../ui/until.test-support';
import { ConsentBanner } from './ConsentBanner';
import { renderRoute } from '../ui/route.test-support';

const requests: { method: string; path: string; body: unknown }[] = [];
const events: unknown[] = [];
const onConsent = (event: Event) => events.push((event as CustomEvent).detail);
let dispose = () => {};

beforeEach(() => {
  requests.length = 0;
  events.length = 0;
  document.cookie = 'qvn_consent=; Max-Age=0; Path=/';
  vi.stubGlobal('fetch', async (input: RequestInfo | URL, init?: RequestInit) => {
    requests.push({
      method: init?.method ?? 'GET',
      path: String(input).replace(/^.*\/apiv2\//, ''),
      body: init?.body ? JSON.parse(String(init.body)) : null,
    });
    return new Response('{}', { headers: { 'Content-Type': 'application/json' } });
  });
  window.addEventListener('qvn:consent', onConsent);
});

afterEach(() => {
  dispose();
  window.removeEventListener('qvn:consent', onConsent);
  document.body.replaceChildren();
  localStorage.clear();
  vi.unstubAllGlobals();
});

function showBanner(): void {
  dispose = renderRoute('/', ConsentBanner).dispose;
}

const banner = () => document.querySelector('[data-consent-banner]');
const press = (css: string) =>
  document
    .querySelector<HTMLElement>(css)!
    .dispatchEvent(new MouseEvent('click', { bubbles: true }));
const cookieValue = () =>
  decodeURIComponent(/qvn_consent=([^;]*)/.exec(document.cookie)?.[1] ?? '');
const ALL = { analytics: true, marketing_emails: true, optional_cookies: true };
const NONE = { analytics: false, marketing_emails: false, optional_cookies: false };

describe('the banner', () => {
  test.each([
    ['accept', 'granted-all', { accepted: true, categories: ALL }],
    ['reject', 'granted-essential', { accepted: false, categories: NONE }],
  ])(
    '"%s" stores %s, hides the banner and announces it; nothing is sent without a user',
    async (button, value, detail) => {
      showBanner();
      await until(banner, 'the banner');
      press(`[data-consent="${button}"]`);
      expect(cookieValue()).toBe(value);
      expect(banner()).toBeNull();
      expect(events).toEqual([detail]);
      await new Promise((r) => setTimeout(r, 20));
      expect(requests).toEqual([]);
    },
  );

  test('"Accept all" while signed in sends the choice with the policy version', async () => {
    localStorage.setItem('user_email', 'me@example.com');
    showBanner();
    await until(banner, 'the banner');
    press('[data-consent="accept"]');
    await until(() => requests.length === 1, 'the consent sync');
    expect(requests[0]).toEqual({
      method: 'PATCH',
      path: 'account/consent',
      body: { ...ALL, policy_version_hash: 'qvn-dev-policy-v1' },
    });
  });

  test('an answer stored before keeps the banner hidden', () => {
    document.cookie = 'qvn_consent=granted-essential; Path=/';
    showBanner();
    expect(banner()).toBeNull();
  });
});

describe('"Manage preferences"', () => {
  const modal = () => document.querySelector<HTMLDialogElement>('dialog[data-consent-prefs]');

  test('opens a modal dialog holding the focus; Escape closes only the modal', async () => {
    showBanner();
    await until(banner, 'the banner');
    press('[data-consent="manage"]');
    const dialog = await until(modal, 'the preferences');
    expect(dialog.open).toBe(true);
    expect(dialog.getAttribute('aria-label')).toBe('Manage consent preferences');
    expect(dialog.contains(document.activeElement)).toBe(true);
    // What a browser does on Escape: a cancel event, then the close.
    if (dialog.dispatchEvent(new Event('cancel', { cancelable: true }))) dialog.close();
    await until(() => !modal(), 'the preferences to close');
    expect(banner()).not.toBeNull();
    expect(events).toEqual([]);
    expect(cookieValue()).toBe('');
  });

  test('saving stores the chosen categories, sends them, announces them and hides the banner', async () => {
    showBanner();
    await until(banner, 'the banner');
    press('[data-consent="manage"]');
    const dialog = await until(modal, 'the preferences');
    const switches = [...dialog.querySelectorAll<HTMLInputElement>('input[type="checkbox"]')];
    expect(switches.map((s) => [s.dataset.consentKey, s.checked, s.disabled])).toEqual([
      ['essential', true, true],
      ['optional_cookies', false, false],
      ['analytics', false, false],
      ['marketing_emails', false, false],
    ]);
    switches[2]!.click();
    press('[data-consent-save]');
    await until(() => !modal(), 'the preferences to close');
    const chosen = { analytics: true, marketing_emails: false, optional_cookies: false };
    expect(requests).toEqual([
      { method: 'PATCH', path: 'account/consent', body: { categories: chosen } },
    ]);
    expect(JSON.parse(decodeURIComponent(cookieValue().slice('granted-'.length)))).toEqual(chosen);
    expect(events).toEqual([{ accepted: true, categories: chosen }]);
    expect(banner()).toBeNull();
  });
});
