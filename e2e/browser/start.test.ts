// Start-up, guards, the update overlay and the language choice of the built web application in
// a real browser, outside the shell.
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { beforeAll, beforeEach, describe, expect, test } from 'vitest';
import { chunkExporting, webRoot } from '../lib/browser.ts';
import { chromiumFixture } from '../lib/fixture.ts';

const profile = JSON.parse(
  readFileSync(join(webRoot, '../native/config/profiles/local.json'), 'utf8'),
) as {
  webOrigin: string;
};
const API_BASE = `${profile.webOrigin}/apiv2`;

describe('the web application in a browser', () => {
  const fx = chromiumFixture({ service: false });

  beforeAll(async () => {
    // An answer to the cookie banner, so it does not cover the drawer and the page's links.
    await fx.browser.context.addCookies([
      { name: 'qvn_consent', value: 'granted-essential', url: fx.server.origin },
    ]);
  });

  beforeEach(async () => {
    const { page } = fx.browser;
    await page.unrouteAll();
    await page.goto(`${fx.server.origin}/terms`);
    await page.evaluate(() => {
      localStorage.clear();
      sessionStorage.clear();
    });
  });

  const texts = () =>
    fx.browser.page.$$eval('[data-i18n]', (nodes) =>
      Object.fromEntries(
        nodes.map((n) => [n.getAttribute('data-i18n'), n.textContent?.trim() ?? '']),
      ),
    );

  test('a reload of /dashboard without a session lands on /signin with both storages emptied', async () => {
    const { page } = fx.browser;
    await page.evaluate(() => {
      localStorage.setItem('theme', 'light');
      localStorage.setItem('app-language', 'de');
      localStorage.setItem('user_email', 'only-half@example.com');
      sessionStorage.setItem('random-color-accent', 'blue');
    });
    await page.goto(`${fx.server.origin}/dashboard`);
    await page.waitForURL(`${fx.server.origin}/signin`);
    const historyBefore = await page.evaluate(() => history.length);
    // Put a marker back and reload the guarded route itself.
    await page.evaluate(() => {
      localStorage.setItem('user_id', 'u1');
      history.replaceState(null, '', '/dashboard');
    });
    await page.reload();
    await page.waitForURL(`${fx.server.origin}/signin`);
    await page.locator('[data-page="signin"]').waitFor();
    const state = await page.evaluate(() => ({
      local: { ...localStorage },
      session: { ...sessionStorage },
      history: history.length,
    }));
    // Everything stored before is gone; what is left are the drawer's defaults, written again
    // when it starts on the sign-in page.
    expect(state).toEqual({
      local: { theme: 'auto', 'color-accent': 'blue' },
      session: { 'random-color-accent': 'blue' },
      history: historyBefore,
    });
    // Back leaves the application's history rather than returning to /dashboard.
    await page.goBack();
    expect(page.url()).toBe(`${fx.server.origin}/terms`);
  });

  test('with a session, /dashboard shows its page and / is replaced by /dashboard', async () => {
    const { page } = fx.browser;
    await page.evaluate(() => {
      localStorage.setItem('user_id', 'u1');
      sessionStorage.setItem('user_email', 'me@example.com');
    });
    await page.goto(`${fx.server.origin}/`);
    await page.waitForURL(`${fx.server.origin}/dashboard`);
    // The file manager with its dictionary: the search field names the product once a listing ran.
    await page.waitForFunction(
      () =>
        (document.getElementById('search-input') as HTMLInputElement | null)?.placeholder ===
        'Search in Quorvane',
    );
    await page.goto(`${fx.server.origin}/nowhere`);
    await page.locator('[data-page="home"]').waitFor();
    expect(page.url()).toBe(`${fx.server.origin}/nowhere`);
  });

  test('two 426 answers show one overlay whose button has the focus', async () => {
    const { page } = fx.browser;
    await page.route(`${API_BASE}/**`, (route) =>
      route.fulfill({
        status: 426,
        contentType: 'application/json',
        body: JSON.stringify({ minVersion: '0.6.0' }),
      }),
    );
    await page.goto(`${fx.server.origin}/`);
    await page.locator('[data-page="home"]').waitFor();
    const client = chunkExporting(fx.dist, 'client', 'apiFetch');
    // A string, so the test runner's module transform leaves the page's import() alone.
    const outcomes = await page.evaluate<string[]>(`(async () => {
      const m = await import(${JSON.stringify(client)});
      const api = ${JSON.stringify(API_BASE)};
      const results = await Promise.allSettled([m.apiFetch(api + '/account/profile'), m.apiFetch(api + '/account/mfa')]);
      return results.map((r) => (r.status === 'rejected' ? String(r.reason.message) : 'resolved'));
    })()`);
    expect(outcomes).toEqual([
      'This client version is no longer supported.',
      'This client version is no longer supported.',
    ]);
    await page.waitForFunction(() => document.activeElement?.closest('#upgrade-required-overlay'));
    const overlay = await page.evaluate(() => ({
      count: document.querySelectorAll('#upgrade-required-overlay').length,
      role: document.querySelector('#upgrade-required-overlay')?.getAttribute('role'),
      focused: document.activeElement?.textContent,
      text: document.querySelector('#upgrade-required-overlay p')?.textContent,
    }));
    expect(overlay).toEqual({
      count: 1,
      role: 'alertdialog',
      focused: 'Refresh now',
      text: 'This client version is no longer supported.',
    });
    await page.keyboard.press('Escape');
    expect(await page.locator('#upgrade-required-overlay').count()).toBe(1);
  });

  test('switching the language changes every text and is kept after a reload', async () => {
    const { page } = fx.browser;
    await page.goto(`${fx.server.origin}/`);
    await page.locator('[data-i18n="home_subtitle"]').waitFor();
    const english = await texts();
    const italianDictionary = JSON.parse(
      readFileSync(join(webRoot, 'src/lang/global/it.json'), 'utf8'),
    ) as Record<string, string>;
    // The language menu sits in the navigation drawer.
    await page.click('button[aria-label="Open menu"]');
    await page.click('#language-select');
    await page.click('[role="listbox"] [role="option"][data-value="it"]');
    await page.waitForFunction(
      (expected) =>
        document.querySelector('[data-i18n="home_subtitle"]')?.textContent?.trim() === expected,
      italianDictionary.home_subtitle,
    );
    const italian = await texts();
    expect(Object.keys(italian)).toEqual(Object.keys(english));
    for (const [key, text] of Object.entries(italian)) {
      expect(text, key).not.toBe(english[key]);
      expect(text, key).toBe(italianDictionary[key]);
    }
    await page.reload();
    await page.locator('[data-i18n="home_subtitle"]').waitFor();
    expect(await texts()).toEqual(italian);
    expect(await page.evaluate(() => localStorage.getItem('app-language'))).toBe('it');
    expect(await page.getAttribute('#language-select', 'data-value')).toBe('it');
  });

  test('a dictionary that cannot be loaded falls back to English instead of a blank page', async () => {
    const { page } = fx.browser;
    const italian = JSON.parse(
      readFileSync(join(webRoot, 'src/lang/global/it.json'), 'utf8'),
    ) as Record<string, string>;
    const english = JSON.parse(
      readFileSync(join(webRoot, 'src/lang/global/en.json'), 'utf8'),
    ) as Record<string, string>;
    const assets = join(fx.dist, 'assets');
    const chunk = readdirSync(assets).find(
      (f) =>
        f.startsWith('it-') &&
        readFileSync(join(assets, f), 'utf8').includes(italian.home_subtitle),
    );
    expect(chunk).toBeTruthy();
    await page.route(`${fx.server.origin}/assets/${chunk}`, (route) => route.abort());
    await page.evaluate(() => localStorage.setItem('app-language', 'it'));
    await page.goto(`${fx.server.origin}/`);
    await page.locator('[data-i18n="home_subtitle"]').waitFor();
    expect((await texts()).home_subtitle).toBe(english.home_subtitle);
    expect(await page.getAttribute('#language-select', 'data-value')).toBe('it');
  });

  test('an in-app link changes the page without reloading it', async () => {
    const { page } = fx.browser;
    await page.goto(`${fx.server.origin}/`);
    await page.locator('[data-page="home"]').waitFor();
    await page.evaluate(() => ((window as unknown as { marker: number }).marker = 42));
    await page.click('footer a[href="/terms"]');
    await page.waitForURL(`${fx.server.origin}/terms`);
    await page.locator('[data-page="terms"]').waitFor();
    expect(await page.evaluate(() => (window as unknown as { marker?: number }).marker)).toBe(42);
  });
});
