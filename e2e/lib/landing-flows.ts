// The pages that need no account, consent, the data export and the account deletion end to end
// against the local stand-in, written once for both engines: the landing page with its
// animations, the consent choice across a restart and on the stand-in, an export, a deletion
// scheduled and cancelled, the contact form and its mail fallback with the stand-in down, and
// the static error page's animation.
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { expect, test } from 'vitest';
import {
  fill,
  routeTo,
  textOf,
  waitFor,
  waitForPage,
  waitForPath,
  type PageDriver,
} from './page-driver.ts';
import { signUpThroughPage } from './file-flows.ts';
import type { LocalService, LoggedRequest } from './service.ts';
import { inPage, newPageLoaded, pageLoadId, until } from './wait.ts';

export interface LandingContext {
  service: () => LocalService;
  driver: () => PageDriver;
  /** Ends the program (or the page) and starts it again on the same stored data. */
  restart: () => Promise<void>;
  screenshot: () => Promise<Buffer>;
  /** Errors the page reported since the last call (console errors, uncaught errors, policy refusals). */
  pageErrors: () => Promise<string[]>;
  /** Inside the shell: the URLs its opener took, in order. */
  openedUrls?: () => string[];
  /** Inside the shell: queues the path the next save dialog answers. */
  answerSaveDialog?: (path: string | null) => string;
  output: string;
}

const engineName = (d: PageDriver) => (d.engine === 'shell' ? 'shell' : 'chromium');

/**
 * Page-side collection of what the page reports as going wrong: console errors, uncaught errors
 * and rejections, failed resource loads and policy refusals. Answers what was collected since
 * the last call and starts collecting when the page has no collector yet (after a load).
 */
export const COLLECT_PAGE_ERRORS = `
  if (!window.__qvnErrors) {
    const seen = (window.__qvnErrors = []);
    const original = console.error.bind(console);
    console.error = (...parts) => { seen.push('console: ' + parts.map(String).join(' ')); original(...parts); };
    addEventListener('error', (e) => seen.push('error: ' + (e.message || (e.target && (e.target.src || e.target.href)) || 'resource')), true);
    addEventListener('unhandledrejection', (e) => seen.push('rejection: ' + String(e.reason)));
    document.addEventListener('securitypolicyviolation', (e) => seen.push('policy: ' + e.violatedDirective + ' ' + e.blockedURI));
    return [];
  }
  return window.__qvnErrors.splice(0);`;

/** Requests to one API path (below /apiv2/) that the stand-in saw after `since`. */
async function requestsTo(
  service: LocalService,
  method: string,
  path: string,
  since = 0,
): Promise<LoggedRequest[]> {
  const all = await service.control.requests({ since, target: 'api' });
  return all.filter((r) => r.method === method && r.path === `/apiv2/${path}`);
}

const lastSeq = async (service: LocalService) =>
  (await service.control.requests()).at(-1)?.seq ?? 0;

async function setTheme(driver: PageDriver, theme: 'dark' | 'light'): Promise<void> {
  // The drawer applies the stored theme on mount; here the page already stands, so it is set
  // the way the theme control leaves it.
  await driver.evaluate(
    `localStorage.setItem('theme', args[0]); document.documentElement.setAttribute('data-theme', 'qvn-' + args[0]); return null;`,
    theme,
  );
}

/** Until every animation player on the page has loaded its animation. */
function playersLoaded(driver: PageDriver, count: number): Promise<number> {
  return inPage<number>(
    driver,
    `${count} animations to load`,
    `const players = [...document.querySelectorAll('dotlottie-wc')];
     const loaded = players.filter((p) => p.dotLottie && p.dotLottie.isLoaded).length;
     return players.length === args[0] && loaded === args[0] ? loaded : { pending: loaded + ' of ' + players.length + ' loaded' };`,
    [count],
    { ms: 60000 },
  );
}

const noBanner = (driver: PageDriver) =>
  driver.evaluate<boolean>(`return !document.querySelector('[data-consent-banner]');`);

export function landingFlows(ctx: LandingContext): void {
  const email = `landing-${Date.now().toString(36)}@example.test`;
  const password = 'Landing-Passw0rd-1';

  test('the landing page renders under the policy without errors, its animations load', async () => {
    const driver = ctx.driver();
    await driver.load('/terms');
    await waitForPage(driver, '/terms');
    await ctx.pageErrors();
    // Reached by the router, so the lazily loaded 3-D layer, the player and its WebAssembly and
    // the animation files all load now, under the page's policy.
    await routeTo(driver, '/');
    await waitForPage(driver, '/');
    expect(await playersLoaded(driver, 7)).toBe(7);
    await waitFor(driver, '[data-consent-banner]');
    const inShell = driver.engine === 'shell';
    const shown = await driver.evaluate<{
      downloads: boolean;
      menu: boolean;
      cards: number;
    }>(`return {
      downloads: !!document.getElementById('downloads'),
      menu: !!document.querySelector('[data-download-apps-menu]'),
      cards: document.querySelectorAll('[data-feature-card]').length,
    };`);
    expect(shown).toEqual({ downloads: !inShell, menu: !inShell, cards: 7 });
    // The hero card carries the page's background image over its tints, and that image loads.
    const hero = await driver.evaluate<{ layers: string; size: string; position: string }>(
      `const card = document.querySelector('[data-hero-card]');
       const style = getComputedStyle(card);
       return { layers: style.backgroundImage, size: style.backgroundSize, position: style.backgroundPosition };`,
    );
    const image = /^url\("?([^")]+)"?\)/.exec(hero.layers)?.[1];
    expect(image, hero.layers).toMatch(/home_background-[\w-]+\.svg$/);
    expect(hero.layers).toContain('radial-gradient');
    expect(hero.size.split(',')[0]!.trim()).toBe('cover');
    expect(hero.position.split(',')[0]!.trim()).toBe('50% 50%');
    expect(
      await driver.evaluate<boolean>(
        `return await new Promise((done) => {
           const img = new Image();
           img.onload = () => done(img.naturalWidth > 0);
           img.onerror = () => done(false);
           img.src = args[0];
         });`,
        image,
      ),
    ).toBe(true);
    // Each card comes into view on the page's own curves, the later ones 80 ms after the one
    // before. The engines here run with reduced motion, which turns the transitions off, so the
    // card's own rule is read rather than its computed style.
    const reveal = await driver.evaluate<{ rule: Record<string, string>[]; delays: string[] }>(
      `const cards = [...document.querySelectorAll('[data-feature-card]')];
       const rule = [];
       for (const sheet of document.styleSheets) {
         let rules = [];
         try { rules = [...sheet.cssRules]; } catch { continue; }
         for (const r of rules) {
           if (r instanceof CSSStyleRule && r.style.transitionTimingFunction && cards[0].matches(r.selectorText)) {
             rule.push({ property: r.style.transitionProperty, duration: r.style.transitionDuration,
                         easing: r.style.transitionTimingFunction });
           }
         }
       }
       return { rule, delays: cards.slice(0, 3).map((c) => getComputedStyle(c).getPropertyValue('--qvn-reveal-delay').trim()) };`,
    );
    const card = reveal.rule.at(-1)!;
    const at = card.property.split(', ').indexOf('transform');
    expect(at, JSON.stringify(reveal.rule)).toBeGreaterThanOrEqual(0);
    expect(card.duration.split(', ')[at]).toBe('0.7s');
    expect(card.easing.split(/, (?=[a-z])/)[at]).toBe('cubic-bezier(0.38, 1.21, 0.22, 1)');
    expect(reveal.delays).toEqual(['0ms', '80ms', '160ms']);
    expect(await ctx.pageErrors()).toEqual([]);
    for (const theme of ['dark', 'light'] as const) {
      await setTheme(driver, theme);
      await driver.evaluate(
        `document.querySelectorAll('[data-reveal]').forEach((e) => e.classList.add('reveal-in')); return null;`,
      );
      writeFileSync(
        join(ctx.output, `landing-${engineName(driver)}-${theme}.png`),
        await ctx.screenshot(),
      );
    }
    await setTheme(driver, 'dark');
  });

  test('the privacy page renders its text as HTML and offers its PDF', async () => {
    const driver = ctx.driver();
    await routeTo(driver, '/privacy');
    await waitForPage(driver, '/privacy');
    expect(await textOf(driver, '[data-page="privacy"] h1')).toBe('Privacy Policy');
    expect(
      await driver.evaluate<number>(
        `return document.querySelectorAll('[data-page="privacy"] table').length;`,
      ),
    ).toBe(2);
    if (ctx.answerSaveDialog) {
      // Inside the shell the embedded PDF is fetched and written where the save dialog says.
      const target = ctx.answerSaveDialog('Quorvane_Privacy_Policy.pdf');
      await driver.click('[data-download-pdf]');
      const bytes = await until('the PDF to be saved', async () => {
        const { existsSync, readFileSync } = await import('node:fs');
        return existsSync(target) && readFileSync(target).length > 0
          ? readFileSync(target)
          : undefined;
      });
      expect(bytes.subarray(0, 5).toString()).toBe('%PDF-');
    }
    expect(await ctx.pageErrors()).toEqual([]);
  });

  test('the consent choice reaches the stand-in and survives a restart', async () => {
    const service = ctx.service();
    await signUpThroughPage(ctx.driver(), email, password, () => service.control.lastCode(email));
    await service.control.patchAccount(email, { mfa_email: false });
    let driver = ctx.driver();
    await waitFor(driver, '[data-consent-banner]');
    const since = await lastSeq(service);
    await driver.click('[data-consent="reject"]');
    const synced = await until(
      'the consent sync',
      async () => (await requestsTo(service, 'PATCH', 'account/consent', since))[0],
    );
    expect(synced.body).toEqual({
      marketing_emails: false,
      analytics: false,
      optional_cookies: false,
      policy_version_hash: 'qvn-dev-policy-v1',
    });
    expect(synced.status).toBe(200);
    expect(await noBanner(driver)).toBe(true);

    await ctx.restart();
    driver = ctx.driver();
    await driver.load('/dashboard');
    await waitForPage(driver, '/dashboard');
    expect(await driver.evaluate<string>(`return document.cookie;`)).toContain(
      'qvn_consent=granted-essential',
    );
    expect(await noBanner(driver)).toBe(true);

    // The account settings' privacy entry opens the preferences: they start from the stored answer.
    await driver.evaluate(
      `window.dispatchEvent(new Event('qvn:open-consent-prefs')); return null;`,
    );
    await waitFor(driver, '[data-consent-prefs]');
    expect(
      await driver.evaluate<boolean[]>(
        `return [...document.querySelectorAll('[data-consent-prefs] input[type=checkbox]')].map((c) => c.checked);`,
      ),
    ).toEqual([true, false, false, false]);
    await driver.click('[data-consent-prefs] [data-consent-key="analytics"]');
    const before = await lastSeq(service);
    await driver.click('[data-consent-save]');
    const saved = await until(
      'the preferences save',
      async () => (await requestsTo(service, 'PATCH', 'account/consent', before))[0],
    );
    expect(saved.body).toEqual({
      categories: { analytics: true, marketing_emails: false, optional_cookies: false },
    });
    // The page writes its cookie once the service has taken the choice: the restart waits for it.
    await until('the consent cookie to carry the new choice', () =>
      driver.evaluate<boolean>(`return /qvn_consent=granted-/.test(document.cookie);`),
    );

    await ctx.restart();
    driver = ctx.driver();
    await driver.load('/dashboard');
    await waitForPage(driver, '/dashboard');
    const cookie = await driver.evaluate<string>(`return document.cookie;`);
    const value = decodeURIComponent(/qvn_consent=([^;]*)/.exec(cookie)![1]!);
    expect(JSON.parse(decodeURIComponent(value.slice('granted-'.length)))).toEqual({
      analytics: true,
      marketing_emails: false,
      optional_cookies: false,
    });
    expect(await noBanner(driver)).toBe(true);
  }, 300_000);

  test('request a data export, then find it ready', async () => {
    const service = ctx.service();
    const driver = ctx.driver();
    await routeTo(driver, '/account/export');
    await waitForPage(driver, '/account/export');
    await waitFor(driver, '[data-export-last] p');
    expect(await textOf(driver, '[data-export-last] p')).toBe('No previous export.');
    await driver.click('[data-testid="request-export-btn"]');
    await waitFor(driver, '[data-export-receipt]');
    expect(await textOf(driver, '[data-testid="request-export-btn"]')).toBe('Export requested');
    expect(
      await driver.evaluate<boolean>(
        `return document.querySelector('[data-testid="request-export-btn"]').disabled;`,
      ),
    ).toBe(true);
    expect(await requestsTo(service, 'POST', 'account/export')).toHaveLength(1);

    await driver.load('/account/export');
    await waitFor(driver, '[data-export-row]');
    expect(await textOf(driver, '[data-export-status]')).toBe('Ready');
    const href = await driver.evaluate<string>(
      `return document.querySelector('[data-export-download]').href;`,
    );
    const exported = await (await fetch(href)).json();
    expect(exported.account.email).toBe(email);
    expect(exported.consent_records.length).toBe(2);
  });

  test('schedule the deletion, cancel it, sign in again', async () => {
    const service = ctx.service();
    let driver = ctx.driver();
    await routeTo(driver, '/account/delete');
    await waitFor(driver, '[data-page="delete-account"][data-step="warn"]');
    await driver.click('[data-delete-continue]');
    await waitFor(driver, '#del-password');
    await fill(driver, '#del-password', password);
    await fill(driver, '#del-phrase', 'delete my account');
    const disabled = () =>
      driver.evaluate<boolean>(`return document.querySelector('[data-delete-submit]').disabled;`);
    expect(await disabled()).toBe(true);
    await fill(driver, '#del-phrase', '  DELETE MY ACCOUNT ');
    expect(await disabled()).toBe(false);
    await driver.click('[data-delete-submit]');
    await waitFor(driver, '[data-delete-receipt]', 60000);
    const scheduled = await service.control.storedAccount(email);
    expect(typeof scheduled.deletion_due_at).toBe('number');
    const sent = (await requestsTo(service, 'DELETE', 'account'))[0]!;
    expect(sent.body).toEqual({
      password: '[redacted]',
      confirmation_phrase: 'DELETE MY ACCOUNT',
      confirmation: 'DELETE MY ACCOUNT',
    });
    expect(await textOf(driver, '[data-delete-date]')).not.toBe('within 14 days');
    for (const theme of ['dark', 'light'] as const) {
      await setTheme(driver, theme);
      writeFileSync(
        join(ctx.output, `deletion-receipt-${engineName(driver)}-${theme}.png`),
        await ctx.screenshot(),
      );
    }
    await setTheme(driver, 'dark');

    await driver.click('[data-delete-cancel]');
    await waitFor(driver, '[data-delete-cancelled]');
    await waitForPage(driver, '/dashboard');
    expect((await service.control.storedAccount(email)).deletion_due_at).toBeNull();

    // Signed out and in again with the same password: the account is whole.
    const loaded = await pageLoadId(driver);
    await driver.click('#open_account_dialog');
    await driver.click('[data-testid="logout-button"]');
    await newPageLoaded(driver, loaded);
    driver = ctx.driver();
    await waitFor(driver, '#login-form');
    await fill(driver, '#login-username', email);
    await fill(driver, '#fileEncryptionPassword', password);
    await driver.click('#login-button');
    expect(await waitForPath(driver, '/dashboard', 60000)).toBe('/dashboard');
  });

  test('the contact form reaches the stand-in; with the stand-in down the mail program takes it', async () => {
    const service = ctx.service();
    const driver = ctx.driver();
    await driver.load('/contact');
    await waitFor(driver, '#contact-form');
    await fill(driver, '#contact-form input[name="name"]', 'Ada Lovelace');
    await fill(driver, '#contact-form input[name="email"]', 'ada@example.test');
    await fill(driver, '#contact-form input[name="subject"]', 'Engines');
    await fill(driver, '#contact-form textarea[name="message"]', 'short');
    expect(
      await driver.evaluate<boolean>(
        `return document.querySelector('[data-contact-send]').disabled;`,
      ),
    ).toBe(true);
    await fill(
      driver,
      '#contact-form textarea[name="message"]',
      'A note about the analytical engine.',
    );
    await driver.click('[data-contact-send]');
    await waitFor(driver, '[data-contact-sent]');
    const mails = await service.control.outbox('support@quorvane.localhost');
    expect(mails.at(-1)).toMatchObject({ scope: 'contact', subject: 'Engines' });

    await service.stop();
    await driver.click('[data-contact-send]');
    await waitFor(driver, '[data-contact-fallback]', 60000);
    expect(
      await driver.evaluate<boolean>(`return !document.querySelector('[data-contact-sent]');`),
    ).toBe(true);
    if (ctx.openedUrls) {
      const opened = await until('the opener to take the mail', async () =>
        ctx.openedUrls!().find((u) => u.startsWith('mailto:')),
      );
      expect(opened).toBe(
        'mailto:support@quorvane.localhost?subject=' +
          encodeURIComponent('[quorvane] Engines') +
          '&body=' +
          encodeURIComponent(
            'From: Ada Lovelace <ada@example.test>\n\nA note about the analytical engine.',
          ),
      );
    }
  });

  test('the error page plays its animation with the embedded player', async () => {
    const driver = ctx.driver();
    await ctx.pageErrors();
    await driver.load('/500.html');
    // Loaded means the player found its WebAssembly among the embedded files: the package's
    // default host is refused by the policy and cannot be reached from the tests anyway.
    const player = await inPage<string>(
      driver,
      'the error page animation to load',
      `const p = document.getElementById('lottie_player');
       return p && p.dotLottie && p.dotLottie.isLoaded ? p.getAttribute('src') : { pending: p ? 'player ' + (p.isConnected ? 'shown' : 'waiting') : 'no player' };`,
    );
    expect(player).toBe('/animations/error.lottie');
    expect(await ctx.pageErrors()).toEqual([]);
  });
}
