// The captcha field in Chromium against the stand-in's copy of the provider's script: the script
// is loaded on demand and only once for every field of the page, the widget gets the field's
// site key, action, theme and size, a solved challenge hands its token to the form and an expired
// one an empty token, and the two failures (the script does not load, the widget reports an
// error) say so under the field.
import { beforeAll, beforeEach, describe, expect, test } from 'vitest';
import { chromiumFixture } from '../lib/fixture.ts';
import { profile } from '../lib/service.ts';
import { captchaBundle } from '../lib/widget-bundle.ts';
import { inPage } from '../lib/wait.ts';

const SCRIPT = `${profile.googleAccountsOrigin}/turnstile/v0/api.js`;

// Mounts one field per entry into the page; the tokens each field hands over are kept in order.
const MOUNT = `
  window.__tokens = window.__tokens || {};
  window.__removers = window.__removers || {};
  for (const [name, siteKey, action, src] of args[0]) {
    const field = document.createElement('div');
    field.dataset.field = name;
    document.body.append(field);
    window.__tokens[name] = [];
    window.__removers[name] = window.qvnCaptcha.mountTurnstile(field, {
      siteKey, action, scriptUrl: src, onToken: (t) => window.__tokens[name].push(t),
    });
  }
  return null;`;

describe('the captcha field in a browser', () => {
  const fx = chromiumFixture();
  let bundle = '';

  beforeAll(async () => {
    bundle = await captchaBundle();
    // An answer to the cookie banner, so it does not cover the fields at the foot of the page.
    await fx.browser.context.addCookies([
      { name: 'qvn_consent', value: 'granted-essential', url: fx.server.origin },
    ]);
  });

  beforeEach(async () => {
    const { page } = fx.browser;
    await page.goto(`${fx.server.origin}/terms`);
    await page.addScriptTag({ content: bundle });
  });

  const driver = () => fx.driver;
  const widgetsShown = (count: number) =>
    inPage(
      driver(),
      `${count} widgets`,
      `return document.querySelectorAll('[data-fake-turnstile]').length === args[0] || { pending: 'not yet' };`,
      [count],
    );
  const scriptLoads = async () =>
    (await fx.service.control.identityRequests()).filter(
      (r: { path: string }) => r.path === '/turnstile/v0/api.js',
    ).length;

  test('two fields share one load of the script; each widget gets its own settings', async () => {
    const before = await scriptLoads();
    await driver().evaluate(MOUNT, [
      ['signup', 'site-key-1', 'signup', SCRIPT],
      ['contact', 'site-key-2', 'contact', SCRIPT],
    ]);
    await widgetsShown(2);
    const page = await driver().evaluate<{
      scripts: { id: string; async: boolean; defer: boolean; inHead: boolean }[];
      rendered: unknown[];
    }>(`return {
      scripts: [...document.querySelectorAll('script[src*="turnstile"]')].map((s) => ({
        id: s.id, async: s.async, defer: s.defer, inHead: s.parentElement === document.head })),
      rendered: window.__fakeTurnstile.rendered.map(({ id, ...rest }) => rest),
    };`);
    expect(page.scripts).toEqual([
      { id: 'qvn-turnstile-script', async: true, defer: true, inHead: true },
    ]);
    expect(page.rendered).toEqual([
      { sitekey: 'site-key-1', action: 'signup', theme: 'auto', size: 'flexible' },
      { sitekey: 'site-key-2', action: 'contact', theme: 'auto', size: 'flexible' },
    ]);
    expect((await scriptLoads()) - before).toBe(1);

    // A field that comes once the provider is there renders at once, with no load of its own.
    await driver().evaluate(MOUNT, [['recovery', 'site-key-3', 'recovery', SCRIPT]]);
    await widgetsShown(3);
    expect((await scriptLoads()) - before).toBe(1);
  });

  test('a solved challenge hands its token over, an expired one an empty token; removal takes the widget away', async () => {
    await driver().evaluate(MOUNT, [['signup', 'site-key-1', 'signup', SCRIPT]]);
    await widgetsShown(1);
    await fx.browser.page.click('[data-field="signup"] [data-fake-turnstile-verify]');
    await fx.browser.page.click('[data-field="signup"] [data-fake-turnstile-expire]');
    const tokens = await driver().evaluate<string[]>(`return window.__tokens.signup;`);
    expect(tokens).toEqual([expect.stringMatching(/^fake-token:signup:fake-widget-\d+$/), '']);
    expect(
      await driver().evaluate<boolean>(
        `return document.querySelector('[data-field="signup"] [role="alert"]').hidden;`,
      ),
    ).toBe(true);
    await driver().evaluate(`window.__removers.signup(); return null;`);
    await widgetsShown(0);
    expect(await driver().evaluate<number>(`return window.__fakeTurnstile.removed.length;`)).toBe(
      1,
    );
  });

  test('a widget error says so under the field and hands over an empty token', async () => {
    await driver().evaluate(MOUNT, [['delete', 'fails', 'delete-account', SCRIPT]]);
    await widgetsShown(1);
    await fx.browser.page.click('[data-field="delete"] [data-fake-turnstile-verify]');
    const alert = fx.browser.page.locator('[data-field="delete"] [role="alert"]');
    await alert.waitFor();
    expect(await alert.textContent()).toBe('Verification failed. Please retry.');
    expect(await driver().evaluate<string[]>(`return window.__tokens.delete;`)).toEqual(['']);
  });

  test('a script that does not load says so under the field, and a later field tries again', async () => {
    const missing = `${profile.googleAccountsOrigin}/turnstile/v0/missing.js`;
    await driver().evaluate(MOUNT, [['signup', 'site-key-1', 'signup', missing]]);
    const alert = fx.browser.page.locator('[data-field="signup"] [role="alert"]');
    await alert.waitFor();
    expect(await alert.textContent()).toBe('Failed to load verification challenge.');
    expect(
      await driver().evaluate<number>(
        `return document.querySelectorAll('#qvn-turnstile-script').length;`,
      ),
    ).toBe(0);
    await driver().evaluate(MOUNT, [['again', 'site-key-1', 'signup', SCRIPT]]);
    await widgetsShown(1);
  });
});
