// The drawer, the top bar, theme and accent, and the shared dialogs and toasts of the built web
// application in Chromium, outside the shell. Screenshots of the drawer and a dialog in both
// themes go to e2e/output/.
import { mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { beforeAll, beforeEach, describe, expect, test } from 'vitest';
import { chunkExporting } from '../lib/browser.ts';
import { chromiumFixture } from '../lib/fixture.ts';
import { animationsDone } from '../lib/wait.ts';
import { saveBundle, widgetBundle } from '../lib/widget-bundle.ts';

const output = join(import.meta.dirname, '../output');

// Counts the accent events from the very first script of every page load on.
const COUNT_ACCENT_EVENTS = `
  window.__accentEvents = [];
  window.addEventListener('qvn:accent-change', (e) => window.__accentEvents.push(e.detail));
`;

describe('the shell interface in a browser', () => {
  const fx = chromiumFixture({ service: false });
  let widgets: string;

  beforeAll(async () => {
    widgets = await widgetBundle();
    await fx.browser.context.addInitScript({ content: COUNT_ACCENT_EVENTS });
    // An answer to the cookie banner, so it does not cover the drawer's lower entries.
    await fx.browser.context.addCookies([
      { name: 'qvn_consent', value: 'granted-essential', url: fx.server.origin },
    ]);
    mkdirSync(output, { recursive: true });
  });

  beforeEach(async () => {
    const { page } = fx.browser;
    await page.emulateMedia({ colorScheme: 'light' });
    await page.goto(`${fx.server.origin}/terms`);
    await page.evaluate(() => {
      localStorage.clear();
      sessionStorage.clear();
    });
  });

  const root = () =>
    fx.browser.page.evaluate(() => ({
      theme: document.documentElement.getAttribute('data-theme'),
      accent: document.documentElement.getAttribute('data-accent'),
    }));

  async function open(path: string, signedIn = false) {
    const { page } = fx.browser;
    if (signedIn) {
      await page.evaluate(() => {
        localStorage.setItem('user_id', 'u1');
        localStorage.setItem('user_email', 'me@example.com');
      });
    }
    await page.goto(`${fx.server.origin}${path}`);
    await page.locator('[data-top-navbar]').waitFor();
    await page
      .locator('#home-main-layout [data-page], #home-main-layout [data-placeholder-page]')
      .first()
      .waitFor();
  }

  async function loadWidgets() {
    await fx.browser.page.evaluate(widgets);
  }

  const settled = () => animationsDone(fx.driver);

  /** Waits until a click at the point would land on the dialog `css` itself (its backdrop). */
  const backdropAt = (x: number, y: number, css: string) =>
    fx.browser.page.waitForFunction(
      ([x, y, css]) => document.elementFromPoint(x, y) === document.querySelector(css),
      [x, y, css] as const,
    );

  /**
   * Presses Escape `times` times and waits until the page has seen every key go up again and one
   * more round of its tasks and frames ran, so whatever the key presses started has been done.
   */
  async function pressEscape(times: number) {
    const { page } = fx.browser;
    await page.evaluate(() => {
      const w = window as unknown as { __escapes?: number };
      if (w.__escapes === undefined)
        addEventListener('keyup', (e) => e.key === 'Escape' && (w.__escapes! += 1), true);
      w.__escapes = 0;
    });
    for (let i = 0; i < times; i++) await page.keyboard.press('Escape');
    await page.waitForFunction(
      (n) => (window as unknown as { __escapes: number }).__escapes >= n,
      times,
    );
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))));
  }

  test.each([
    ['light', 'qvn-light'],
    ['dark', 'qvn-dark'],
  ] as const)(
    'first start with empty storage and a %s system: auto, blue, one accent event',
    async (scheme, theme) => {
      const { page } = fx.browser;
      await page.emulateMedia({ colorScheme: scheme });
      await open('/');
      expect(await root()).toEqual({ theme, accent: 'blue' });
      const stored = await page.evaluate(() => ({
        theme: localStorage.getItem('theme'),
        accent: localStorage.getItem('color-accent'),
        session: sessionStorage.getItem('random-color-accent'),
        events: (window as unknown as { __accentEvents: unknown[] }).__accentEvents,
      }));
      expect(stored).toEqual({
        theme: 'auto',
        accent: 'blue',
        session: 'blue',
        events: [{ accent: 'blue' }],
      });
    },
  );

  test('on auto a live switch of the system scheme changes the theme; on light it does not', async () => {
    const { page } = fx.browser;
    await open('/');
    const marker = await page.evaluate(
      () => ((window as unknown as { marker: number }).marker = 7),
    );
    expect((await root()).theme).toBe('qvn-light');
    await page.emulateMedia({ colorScheme: 'dark' });
    await page.waitForFunction(() => document.documentElement.dataset.theme === 'qvn-dark');
    await page.emulateMedia({ colorScheme: 'light' });
    await page.waitForFunction(() => document.documentElement.dataset.theme === 'qvn-light');
    // Light chosen in the drawer: the system no longer decides.
    await page.click('button[aria-label="Open menu"]');
    await page.click('button[aria-label="Light mode"]');
    // A listener of its own on the system scheme: its change event comes after the page's (the
    // older list of the media query is told first), so when it has seen a change, so has the page.
    await page.evaluate(() => {
      const w = window as unknown as { __schemes: boolean[] };
      w.__schemes = [];
      matchMedia('(prefers-color-scheme: dark)').addEventListener('change', (e) =>
        w.__schemes.push(e.matches),
      );
    });
    await page.emulateMedia({ colorScheme: 'dark' });
    await page.waitForFunction(() =>
      (window as unknown as { __schemes: boolean[] }).__schemes.includes(true),
    );
    expect((await root()).theme).toBe('qvn-light');
    expect(await page.evaluate(() => localStorage.getItem('theme'))).toBe('light');
    // No reload happened on the way.
    expect(await page.evaluate(() => (window as unknown as { marker?: number }).marker)).toBe(
      marker,
    );
  });

  test('an accent choice is applied, stored, announced and kept in step with the session', async () => {
    const { page } = fx.browser;
    await open('/');
    await page.click('button[aria-label="Open menu"]');
    await page.click('#purple-color-accent');
    expect((await root()).accent).toBe('purple');
    const state = await page.evaluate(() => ({
      accent: localStorage.getItem('color-accent'),
      session: sessionStorage.getItem('random-color-accent'),
      events: (window as unknown as { __accentEvents: unknown[] }).__accentEvents,
      primary: getComputedStyle(document.documentElement)
        .getPropertyValue('--color-primary')
        .trim(),
    }));
    expect(state).toEqual({
      accent: 'purple',
      session: 'purple',
      events: [{ accent: 'blue' }, { accent: 'purple' }],
      primary: '#8b5cf6',
    });
  });

  test('the language menu of the drawer switches the language with the keyboard', async () => {
    const { page } = fx.browser;
    await open('/');
    await page.click('button[aria-label="Open menu"]');
    const menu = page.locator('#language-select');
    // The click opens the list on the current language (English); one step down is Italiano.
    await menu.click();
    expect(await page.locator('[role="listbox"] [data-active]').textContent()).toBe('English');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => localStorage.getItem('app-language') === 'it');
    expect(await menu.textContent()).toBe('Italiano');
    await page.waitForFunction(() =>
      document.querySelector('[data-appearance]')?.textContent?.includes('Modalità'),
    );
  });

  test.each([
    ['/', false, false],
    ['/terms', false, false],
    ['/shared-with-me', true, false],
    ['/ai/chat', true, true],
    ['/dashboard', true, true],
  ])('on %s the account and AI buttons show: %s', async (path, signedIn, shown) => {
    const { page } = fx.browser;
    await open(path, signedIn);
    expect(new URL(page.url()).pathname).toBe(path);
    expect(await page.locator('#open_account_dialog').count()).toBe(shown ? 1 : 0);
    expect(await page.locator('#open_chatbot_dialog').count()).toBe(shown ? 1 : 0);
    expect(await page.locator('#account-dialog').count()).toBe(shown ? 1 : 0);
    // Nothing to resume in this run: the resume button stays away everywhere.
    expect(await page.locator('button[aria-label="Resume interrupted uploads"]').count()).toBe(0);
    // Outside the shell the download menu is on every page.
    expect(await page.locator('button[aria-label="Download apps"]').count()).toBe(1);
  });

  test('the chat page of a device without the chat keys leaves for the sign-in page', async () => {
    const { page } = fx.browser;
    await open('/chat', true);
    // The sign-in page, seeing the signed-in marker, may go on to the dashboard.
    await page.waitForURL((url) => url.pathname !== '/chat', { waitUntil: 'commit' });
  });

  test('the drawer marks the active entry and navigates from it', async () => {
    const { page } = fx.browser;
    await open('/shared-with-me', true);
    await page.click('button[aria-label="Open menu"]');
    expect(await page.locator('[aria-current="page"]').getAttribute('data-route')).toBe(
      '/shared-with-me',
    );
    await page.click('[data-drawer-group="ai"] [data-route="/ai/chat"]');
    await page.waitForURL(`${fx.server.origin}/ai/chat`);
    // The drawer marks the entry as the route renders: wait for the mark, not for the address.
    await page
      .locator('[aria-current="page"][data-route="/ai/chat"]')
      .waitFor({ state: 'attached' });
    expect(await page.locator('[aria-current="page"]').count()).toBe(1);
    expect(await page.isChecked('#drawer-toggle')).toBe(false);
  });

  test('scrolling the content elevates the top bar; back at the top it is flat again', async () => {
    const { page } = fx.browser;
    await open('/terms');
    await page.evaluate(() => {
      const filler = document.createElement('div');
      filler.style.height = '3000px';
      document.getElementById('home-main-layout')!.append(filler);
    });
    const elevated = () =>
      page
        .locator('[data-top-navbar]')
        .evaluate((bar) => bar.classList.contains('navbar-elevated'));
    expect(await elevated()).toBe(false);
    await page.locator('.app-shell').evaluate((shell) => shell.scrollTo({ top: 40 }));
    await page.waitForFunction(() =>
      document.querySelector('[data-top-navbar]')!.classList.contains('navbar-elevated'),
    );
    await page.locator('.app-shell').evaluate((shell) => shell.scrollTo({ top: 0 }));
    await page.waitForFunction(
      () => !document.querySelector('[data-top-navbar]')!.classList.contains('navbar-elevated'),
    );
  });

  test('beforeClose false holds an openDialog against the backdrop, Escape (twice) and its close button', async () => {
    const { page } = fx.browser;
    await open('/');
    await loadWidgets();
    await page.evaluate(() => {
      const w = (
        window as unknown as { qvnWidgets: { openDialog: (...a: unknown[]) => HTMLDialogElement } }
      ).qvnWidgets;
      const dialog = w.openDialog(
        'guarded-dialog',
        'Upload in progress',
        null,
        'Please wait.',
      ) as HTMLDialogElement & {
        beforeClose?: () => boolean;
      };
      dialog.beforeClose = () => false;
    });
    await page.waitForFunction(
      () => (document.getElementById('guarded-dialog') as HTMLDialogElement)?.open,
    );
    // A closed openDialog leaves the page at once, so a missing dialog counts as closed.
    const isOpen = () =>
      page.evaluate(
        () =>
          (document.getElementById('guarded-dialog') as HTMLDialogElement | null)?.open ?? false,
      );
    await backdropAt(8, 300, '#guarded-dialog');
    await page.mouse.click(8, 300);
    expect(await isOpen()).toBe(true);
    await pressEscape(2);
    expect(await isOpen()).toBe(true);
    await page.click('#guarded-dialog [aria-label="Close"]');
    expect(await isOpen()).toBe(true);
    await page.evaluate(
      () => ((document.getElementById('guarded-dialog') as HTMLDialogElement).open = false),
    );
    expect(await isOpen()).toBe(false);
    await page.waitForFunction(() => !document.getElementById('guarded-dialog'));
  });

  test('the account dialog: beforeClose false holds it; Escape closes it otherwise', async () => {
    const { page } = fx.browser;
    await open('/dashboard', true);
    await page.evaluate(() => {
      (
        document.getElementById('account-dialog') as HTMLDialogElement & {
          beforeClose?: () => boolean;
        }
      ).beforeClose = () => false;
    });
    await page.click('#open_account_dialog');
    const isOpen = () =>
      page.evaluate(() => (document.getElementById('account-dialog') as HTMLDialogElement).open);
    expect(await isOpen()).toBe(true);
    await backdropAt(4, 300, '#account-dialog');
    await page.mouse.click(4, 300);
    await pressEscape(2);
    expect(await isOpen()).toBe(true);
    await page.evaluate(() => {
      delete (
        document.getElementById('account-dialog') as HTMLDialogElement & {
          beforeClose?: () => boolean;
        }
      ).beforeClose;
    });
    await page.keyboard.press('Escape');
    await page.waitForFunction(
      () => !(document.getElementById('account-dialog') as HTMLDialogElement).open,
    );
  });

  test('confirming a confirmDialog runs onConfirm alone; Escape runs onCancel once', async () => {
    const { page } = fx.browser;
    await open('/');
    await loadWidgets();
    const run = (how: 'confirm' | 'escape') =>
      page.evaluate(async (how) => {
        const w = (
          window as unknown as { qvnWidgets: { confirmDialog: (o: object) => HTMLDialogElement } }
        ).qvnWidgets;
        const calls: string[] = [];
        const dialog = w.confirmDialog({
          headline: 'Delete?',
          onConfirm: () => calls.push('confirm'),
          onCancel: () => calls.push('cancel'),
        });
        // It opens at the next frame.
        await new Promise<void>((r) => {
          const opened = () => (dialog.open ? r() : requestAnimationFrame(opened));
          opened();
        });
        if (how === 'confirm')
          dialog.querySelector<HTMLButtonElement>('[data-action="confirm"]')!.click();
        return { calls, open: dialog.open };
      }, how);
    const confirmed = await run('confirm');
    await page.waitForFunction(() => !document.querySelector('dialog.generic-dialog'));
    expect(confirmed.calls).toEqual(['confirm']);

    await page.evaluate(() => {
      const w = (
        window as unknown as { qvnWidgets: { confirmDialog: (o: object) => HTMLDialogElement } }
      ).qvnWidgets;
      const calls: string[] = [];
      (window as unknown as { calls: string[] }).calls = calls;
      w.confirmDialog({
        onConfirm: () => calls.push('confirm'),
        onCancel: () => calls.push('cancel'),
      });
    });
    await page.waitForFunction(
      () => (document.querySelector('dialog.generic-dialog') as HTMLDialogElement)?.open,
    );
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.querySelector('dialog.generic-dialog'));
    expect(await page.evaluate(() => (window as unknown as { calls: string[] }).calls)).toEqual([
      'cancel',
    ]);
  });

  test('a toast shown while a modal dialog is open sits inside it, visible above the backdrop', async () => {
    const { page } = fx.browser;
    await open('/');
    await loadWidgets();
    await page.evaluate(() => {
      const w = (
        window as unknown as { qvnWidgets: { openDialog: (...a: unknown[]) => HTMLDialogElement } }
      ).qvnWidgets;
      w.openDialog('toast-host-dialog', 'Rename');
    });
    await page.waitForFunction(
      () => (document.getElementById('toast-host-dialog') as HTMLDialogElement)?.open,
    );
    await page.evaluate(() =>
      (
        window as unknown as { qvnWidgets: { displayMessage: (t: string, s?: boolean) => void } }
      ).qvnWidgets.displayMessage('Name required.'),
    );
    await page.locator('[role="status"]').waitFor();
    await settled();
    const placed = await page.evaluate(async () => {
      const toast = document.querySelector<HTMLElement>('[role="status"]')!;
      const box = toast.getBoundingClientRect();
      const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
      return {
        inDialog: toast.closest('dialog')?.id,
        onTop: hit === toast || toast.contains(hit),
        text: toast.textContent,
      };
    });
    expect(placed).toEqual({ inDialog: 'toast-host-dialog', onTop: true, text: 'Name required.' });
  });

  test('saveToDevice downloads through a link; fetchAndSave fails on a bad status with its text', async () => {
    const { page } = fx.browser;
    await open('/');
    const platform = chunkExporting(fx.dist, 'platform', 'saveBytesToDevice');
    await page.evaluate(
      `(async () => { window.qvnAppPlatform = await import(${JSON.stringify(platform)}); })()`,
    );
    await page.evaluate(await saveBundle());
    const [download] = await Promise.all([
      page.waitForEvent('download'),
      page.evaluate(() =>
        (
          window as unknown as {
            qvnSave: { saveToDevice: (b: unknown, n: string) => Promise<boolean> };
          }
        ).qvnSave.saveToDevice(new Blob(['quarterly figures']), 'report.txt'),
      ),
    ]);
    expect(download.suggestedFilename()).toBe('report.txt');
    const path = await download.path();
    expect(readFileSync(path, 'utf8')).toBe('quarterly figures');

    await page.route(`${fx.server.origin}/missing.bin`, (route) =>
      route.fulfill({ status: 404, body: 'no' }),
    );
    const failure = await page.evaluate(() =>
      (
        window as unknown as {
          qvnSave: { fetchAndSave: (u: string, n: string) => Promise<boolean> };
        }
      ).qvnSave
        .fetchAndSave('/missing.bin', 'missing.bin')
        .then(
          () => 'saved',
          (e: Error) => e.message,
        ),
    );
    expect(failure).toBe('Failed to fetch: Not Found');
  });

  test.each(['dark', 'light'] as const)(
    'screenshots of the drawer and a dialog in the %s theme',
    async (theme) => {
      const { page } = fx.browser;
      await page.setViewportSize({ width: 800, height: 600 });
      await page.evaluate((t) => localStorage.setItem('theme', t), theme);
      await open('/dashboard', true);
      expect((await root()).theme).toBe(`qvn-${theme}`);
      await page.click('button[aria-label="Open menu"]');
      await page.waitForFunction(
        () => getComputedStyle(document.querySelector('.drawer-side')!).visibility === 'visible',
      );
      await settled();
      await page.screenshot({ path: join(output, `browser-drawer-${theme}.png`) });
      await page.click('button[aria-label="Close navigation menu"] >> nth=-1');
      await page.click('#open_account_dialog');
      await page.click('#security-collapse-button');
      await settled();
      await page.screenshot({ path: join(output, `browser-account-dialog-${theme}.png`) });
      await page.keyboard.press('Escape');
      await loadWidgets();
      await page.evaluate(() => {
        const w = (
          window as unknown as {
            qvnWidgets: {
              promptDialog: (o: object) => HTMLDialogElement;
              displayMessage: (t: string, s?: boolean, d?: number) => void;
            };
          }
        ).qvnWidgets;
        w.promptDialog({
          headline: 'New folder',
          description: 'Choose a name for the folder.',
          value: 'Holiday photos',
        });
      });
      await page.waitForFunction(
        () => (document.querySelector('dialog.generic-dialog') as HTMLDialogElement | null)?.open,
      );
      await page.evaluate(() =>
        (
          window as unknown as {
            qvnWidgets: { displayMessage: (t: string, s?: boolean, d?: number) => void };
          }
        ).qvnWidgets.displayMessage('Folder created', true, 0),
      );
      await page.locator('dialog.generic-dialog [role="status"]').waitFor();
      await settled();
      await page.screenshot({ path: join(output, `browser-prompt-dialog-${theme}.png`) });
    },
  );
});
