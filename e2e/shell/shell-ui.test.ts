// The drawer, the top bar, theme and accent, and the shared dialogs and toasts inside the real
// window. The system colour scheme is the GTK theme name handed out by an XSETTINGS manager of
// the test's own (xsettingsd on the virtual display), so it can be switched while the window is
// open. Screenshots of the drawer and a dialog in both themes go to e2e/output/.
import { spawn, spawnSync, type ChildProcess } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { clientBinary, killClientsOf } from '../lib/client.ts';
import { animationsDone, element, inPage, until } from '../lib/wait.ts';
import { WebDriverSession } from '../lib/webdriver.ts';
import { widgetBundle } from '../lib/widget-bundle.ts';

const output = join(import.meta.dirname, '../output');
const ESCAPE = '\uE00C';

/** An XSETTINGS manager whose GTK theme name the test sets; a dark name means a dark system. */
class SystemScheme {
  private process: ChildProcess | null = null;
  constructor(private readonly config: string) {}

  async start(dark: boolean): Promise<void> {
    if (spawnSync('which', ['xsettingsd']).status !== 0) {
      throw new Error('xsettingsd is missing: apt-get install -y xsettingsd');
    }
    this.write(dark);
    const process = spawn('xsettingsd', ['-c', this.config], {
      stdio: ['ignore', 'ignore', 'pipe'],
    });
    this.process = process;
    // It says on its error output when it owns the settings selection of the display.
    let said = '';
    process.stderr.on('data', (d: Buffer) => (said += d.toString()));
    await until('xsettingsd to take the display', () => {
      if (process.exitCode !== null)
        throw new Error(`xsettingsd could not take the display: ${said.trim()}`);
      return said.includes('Took ownership of selection') || { pending: said.trim() };
    });
  }

  switchTo(dark: boolean): void {
    this.write(dark);
    // xsettingsd reads its file again on SIGHUP and tells every client on the display.
    this.process?.kill('SIGHUP');
  }

  stop(): void {
    this.process?.kill();
  }

  private write(dark: boolean): void {
    writeFileSync(this.config, `Net/ThemeName "${dark ? 'Adwaita-dark' : 'Adwaita'}"\n`);
  }
}

describe('the shell interface inside the real window', () => {
  const root = mkdtempSync(join(tmpdir(), 'qvn-e2e-shell-ui-'));
  const dataHome = join(root, 'data');
  const scheme = new SystemScheme(join(root, 'xsettingsd.conf'));
  let client: WebDriverSession;
  let origin: string;

  const waitFor = (check: string, what: string) => inPage(client, what, `return ${check};`);
  const state = () =>
    client.execute<Record<string, unknown>>(`return {
      theme: document.documentElement.dataset.theme,
      accent: document.documentElement.dataset.accent,
      storedTheme: localStorage.getItem('theme'),
      storedAccent: localStorage.getItem('color-accent'),
      session: sessionStorage.getItem('random-color-accent'),
    };`);

  async function open(path: string) {
    await client.navigate(`${origin}${path}`);
    await waitFor(
      `location.pathname === ${JSON.stringify(path)} && document.querySelector('[data-top-navbar]') && document.querySelector('#home-main-layout [data-page], #home-main-layout [data-placeholder-page]')`,
      `${path} to show`,
    );
  }
  const signIn = () =>
    client.execute(
      `localStorage.setItem('user_id', 'u1'); localStorage.setItem('user_email', 'me@example.com'); return null;`,
    );
  const loadWidgets = async () => client.execute(`${await widgetBundle()}\nreturn true;`);
  const count = (css: string) =>
    client.execute<number>(`return document.querySelectorAll(${JSON.stringify(css)}).length;`);
  const openDrawer = async () => {
    await client.click('button[aria-label="Open menu"]');
    await waitFor(
      `getComputedStyle(document.querySelector('.drawer-side')).visibility === 'visible'`,
      'the drawer',
    );
    await animationsDone(client);
  };
  /** Waits until a click at the point would land on the dialog `css` itself (its backdrop). */
  const backdropAt = (x: number, y: number, css: string) =>
    waitFor(
      `document.elementFromPoint(${x}, ${y}) === document.querySelector(${JSON.stringify(css)})`,
      `the backdrop of ${css} at ${x},${y}`,
    );
  /**
   * Presses Escape `times` times and waits until the page has seen every key go up again, so
   * whatever the key presses did has been done.
   */
  const pressEscape = async (times: number) => {
    await client.execute(`if (window.__escapes === undefined) addEventListener('keyup', (e) => { if (e.key === 'Escape') window.__escapes += 1; }, true);
      window.__escapes = 0; return null;`);
    for (let i = 0; i < times; i++) await client.pressKey(ESCAPE);
    await waitFor(`window.__escapes >= ${times}`, `${times} Escape key presses`);
    // A close the key started is a task of its own: one more round of the page's tasks and frames.
    await client.evaluate(
      `await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));`,
    );
  };

  beforeAll(async () => {
    mkdirSync(dataHome, { recursive: true });
    mkdirSync(output, { recursive: true });
    await scheme.start(false);
    client = await WebDriverSession.start({
      binary: clientBinary,
      env: { XDG_DATA_HOME: dataHome, XDG_CONFIG_HOME: join(root, 'config') },
    });
    await element(client, '[data-top-navbar]');
    // URL gives no origin for a custom scheme; the page's own address has it.
    origin = /^[a-z][a-z0-9+.-]*:\/\/[^/]+/i.exec(await client.url())![0];
    // Answered once, so the cookie banner does not cover the drawer's lower entries; the answer
    // is kept in the page's cookie store for every later page load.
    await client.click('[data-consent="reject"]');
  });
  afterAll(async () => {
    await client?.close();
    killClientsOf(dataHome);
    scheme.stop();
    rmSync(root, { recursive: true, force: true });
  });

  // First in the file: the window's first page life started with nothing stored.
  test('the first start with empty storage and a light system: auto, light theme, blue', async () => {
    expect(await state()).toEqual({
      theme: 'qvn-light',
      accent: 'blue',
      storedTheme: 'auto',
      storedAccent: 'blue',
      session: 'blue',
    });
  });

  test('on auto a live switch of the system scheme changes the theme; on light it does not', async () => {
    await client.execute(`window.marker = 7; return null;`);
    // A listener of its own on the system scheme: its change event comes after the page's (the
    // older list of the media query is told first), so when it has seen a change, so has the page.
    const schemeSeen = async (dark: boolean) =>
      waitFor(
        `window.__schemes.includes(${dark})`,
        `the page to see the ${dark ? 'dark' : 'light'} system scheme`,
      );
    scheme.switchTo(true);
    await waitFor(`document.documentElement.dataset.theme === 'qvn-dark'`, 'the dark theme');
    scheme.switchTo(false);
    await waitFor(`document.documentElement.dataset.theme === 'qvn-light'`, 'the light theme');
    await openDrawer();
    await client.click('button[aria-label="Light mode"]');
    await client.execute(`window.__schemes = [];
      matchMedia('(prefers-color-scheme: dark)').addEventListener('change', (e) => window.__schemes.push(e.matches));
      return null;`);
    scheme.switchTo(true);
    await schemeSeen(true);
    expect((await state()).theme).toBe('qvn-light');
    expect(await client.execute(`return window.marker;`)).toBe(7);
    await client.click('button[aria-label="Auto mode"]');
    expect((await state()).theme).toBe('qvn-dark');
    scheme.switchTo(false);
    await waitFor(
      `document.documentElement.dataset.theme === 'qvn-light'`,
      'the light theme again',
    );
    await client.click('button[aria-label="Close navigation menu"]:not(label)');
  });

  test('an accent choice is announced once and kept in step with the session', async () => {
    await client.execute(
      `window.__accents = []; window.addEventListener('qvn:accent-change', (e) => window.__accents.push(e.detail)); return null;`,
    );
    await openDrawer();
    await client.click('#green-color-accent');
    expect(await client.execute(`return window.__accents;`)).toEqual([{ accent: 'green' }]);
    expect(await state()).toMatchObject({
      accent: 'green',
      storedAccent: 'green',
      session: 'green',
    });
    await client.click('#blue-color-accent');
    await client.click('button[aria-label="Close navigation menu"]:not(label)');
  });

  test('the download menu never appears, signed in or not, on any page', async () => {
    await open('/');
    expect(await count('button[aria-label="Download apps"]')).toBe(0);
    await open('/terms');
    expect(await count('button[aria-label="Download apps"]')).toBe(0);
    await signIn();
    await open('/dashboard');
    expect(await count('button[aria-label="Download apps"]')).toBe(0);
  });

  test('the account and AI buttons appear on /dashboard, /chat and the AI pages only', async () => {
    await signIn();
    // The chat page sends a device whose key vault lacks a key to sign in again, and the sign-in
    // page sends a signed-in marker on to /dashboard: with the marker alone /chat is left as soon
    // as the vault has been read. Keys that are there but do not open keep the page on its waiting
    // screen at /chat, so the top bar there can be looked at.
    await client.evaluate(`
      const key = await crypto.subtle.generateKey({ name: 'AES-GCM', length: 256 }, false, ['encrypt', 'decrypt']);
      const open = indexedDB.open('quorvane_key_vault', 20);
      open.onupgradeneeded = () => {
        for (const store of ['fek', 'nsec', 'dexieCacheKey']) {
          if (!open.result.objectStoreNames.contains(store)) open.result.createObjectStore(store, { keyPath: 'id' });
        }
      };
      const db = await new Promise((resolve, reject) => { open.onsuccess = () => resolve(open.result); open.onerror = () => reject(open.error); });
      const tx = db.transaction(['fek', 'nsec', 'dexieCacheKey'], 'readwrite');
      tx.objectStore('fek').put({ id: 1, key, owner: 'me@example.com' });
      tx.objectStore('nsec').put({ id: 1, encryptedBlob: btoa('x'.repeat(60)), owner: 'me@example.com' });
      tx.objectStore('dexieCacheKey').put({ id: 1, bytes: new Uint8Array(32), owner: 'me@example.com' });
      await new Promise((resolve, reject) => { tx.oncomplete = resolve; tx.onerror = () => reject(tx.error); });
      db.close();`);
    for (const [path, shown] of [
      ['/dashboard', 1],
      ['/chat', 1],
      ['/ai/chat', 1],
      ['/shared-with-me', 0],
      ['/terms', 0],
    ] as const) {
      await open(path);
      expect(await client.execute(`return location.pathname;`)).toBe(path);
      const seen = [
        await count('#open_account_dialog'),
        await count('#open_chatbot_dialog'),
        await count('#account-dialog'),
      ];
      expect(seen, path).toEqual([shown, shown, shown]);
      expect(await count('button[aria-label="Resume interrupted uploads"]'), path).toBe(0);
    }
    // The keys that cannot open go again, so the later pages start without them.
    await client.evaluate(`
      const request = indexedDB.deleteDatabase('quorvane_key_vault');
      await new Promise((resolve, reject) => { request.onsuccess = resolve; request.onerror = () => reject(request.error); });`);
  });

  test('beforeClose false holds an openDialog against the backdrop, Escape (twice) and its close button', async () => {
    await open('/terms');
    await loadWidgets();
    await client.execute(`
      const dialog = window.qvnWidgets.openDialog('guarded-dialog', 'Upload in progress', null, 'Please wait.');
      dialog.beforeClose = () => false;
      return null;`);
    await waitFor(`document.getElementById('guarded-dialog')?.open`, 'the dialog to open');
    await backdropAt(6, 300, '#guarded-dialog');
    const isOpen = () =>
      client.execute<boolean>(`return document.getElementById('guarded-dialog').open;`);
    await client.execute(
      `window.__backdropClicks = 0; document.getElementById('guarded-dialog').addEventListener('click', () => window.__backdropClicks++); return null;`,
    );
    await client.clickAt(6, 300);
    await waitFor(`window.__backdropClicks === 1`, 'the click on the backdrop');
    expect(await isOpen()).toBe(true);
    await pressEscape(2);
    expect(await isOpen()).toBe(true);
    await client.click('#guarded-dialog button[aria-label="Close"]');
    expect(await isOpen()).toBe(true);
    await client.execute(`document.getElementById('guarded-dialog').open = false; return null;`);
    await waitFor(`!document.getElementById('guarded-dialog')`, 'the dialog to go');
  });

  test('without a veto the backdrop and Escape close it; confirm runs onConfirm alone', async () => {
    await loadWidgets();
    await client.execute(`window.qvnWidgets.openDialog('free-dialog', 'Details'); return null;`);
    await waitFor(`document.getElementById('free-dialog')?.open`, 'the dialog to open');
    await backdropAt(6, 300, '#free-dialog');
    await client.clickAt(6, 300);
    await waitFor(`!document.getElementById('free-dialog')?.open`, 'the backdrop to close it');

    await client.execute(`
      window.calls = [];
      window.qvnWidgets.confirmDialog({ headline: 'Delete?', onConfirm: () => calls.push('confirm'), onCancel: () => calls.push('cancel') });
      return null;`);
    await waitFor(`document.querySelector('dialog.generic-dialog')?.open`, 'the confirmation');
    await client.click('dialog.generic-dialog button[data-action="confirm"]');
    await waitFor(`!document.querySelector('dialog.generic-dialog')`, 'the confirmation to go');
    expect(await client.execute(`return window.calls;`)).toEqual(['confirm']);

    await client.execute(`
      window.calls = [];
      window.qvnWidgets.confirmDialog({ onConfirm: () => calls.push('confirm'), onCancel: () => calls.push('cancel') });
      return null;`);
    await waitFor(`document.querySelector('dialog.generic-dialog')?.open`, 'the confirmation');
    await client.pressKey(ESCAPE);
    await waitFor(`!document.querySelector('dialog.generic-dialog')`, 'Escape to end it');
    expect(await client.execute(`return window.calls;`)).toEqual(['cancel']);
  });

  test('a toast shown while a modal dialog is open sits inside it, visible above the backdrop', async () => {
    await loadWidgets();
    await client.execute(
      `window.qvnWidgets.openDialog('toast-host-dialog', 'Rename'); return null;`,
    );
    await waitFor(`document.getElementById('toast-host-dialog')?.open`, 'the dialog to open');
    await client.execute(`window.qvnWidgets.displayMessage('Name required.'); return null;`);
    await element(client, '[role="status"]');
    await animationsDone(client);
    const placed = await client.evaluate<Record<string, unknown>>(`
      const toast = document.querySelector('[role="status"]');
      const box = toast.getBoundingClientRect();
      const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
      return { inDialog: toast.closest('dialog')?.id, onTop: hit === toast || toast.contains(hit), text: toast.textContent };
    `);
    expect(placed).toEqual({ inDialog: 'toast-host-dialog', onTop: true, text: 'Name required.' });
    await client.execute(`document.getElementById('toast-host-dialog').open = false; return null;`);
  });

  test('the emoji of the pages are drawn in the page font, not left blank or as an empty box', async () => {
    await client.execute(
      `localStorage.removeItem('user_id'); localStorage.removeItem('user_email'); return null;`,
    );
    await open('/signup');
    await client.evaluate(`
      await document.fonts.ready;
      const entering = document.getAnimations().filter((a) => a.effect?.getComputedTiming().endTime !== Infinity);
      await Promise.all(entering.map((a) => a.finished));`);
    writeFileSync(join(output, 'shell-signup.png'), await client.screenshot());
    // Each glyph is drawn on a canvas in the page's font stack and compared with a code point that
    // no font has: without a colour emoji font both come out blank or as the same box.
    const drawn = await client.evaluate<Record<string, boolean>>(`
      const font = '28px ' + getComputedStyle(document.body).fontFamily;
      const draw = (glyph) => {
        const canvas = document.createElement('canvas');
        canvas.width = canvas.height = 40;
        const g = canvas.getContext('2d');
        g.font = font;
        g.textBaseline = 'top';
        g.fillText(glyph, 2, 2);
        const ink = g.getImageData(0, 0, 40, 40).data.some((v, i) => i % 4 === 3 && v > 0);
        return ink ? canvas.toDataURL() : '';
      };
      const missing = draw('\\u{10FFFD}');
      const out = {};
      for (const glyph of ['👁', '🙈', '📂', '💬', '📬', '🔗']) out[glyph] = draw(glyph) !== '' && draw(glyph) !== missing;
      return out;`);
    expect(drawn).toEqual({
      '👁': true,
      '🙈': true,
      '📂': true,
      '💬': true,
      '📬': true,
      '🔗': true,
    });
  });

  test.each(['dark', 'light'] as const)(
    'screenshots of the drawer and a dialog in the %s theme',
    async (theme) => {
      await signIn();
      await client.execute(`localStorage.setItem('theme', ${JSON.stringify(theme)}); return null;`);
      await open('/dashboard');
      expect((await state()).theme).toBe(`qvn-${theme}`);
      await openDrawer();
      writeFileSync(join(output, `shell-drawer-${theme}.png`), await client.screenshot());
      await client.click('button[aria-label="Close navigation menu"]:not(label)');
      await waitFor(
        `getComputedStyle(document.querySelector('.drawer-side')).visibility !== 'visible'`,
        'the drawer to close',
      );
      await client.click('#open_account_dialog');
      await client.click('#security-collapse-button');
      await animationsDone(client);
      writeFileSync(join(output, `shell-account-dialog-${theme}.png`), await client.screenshot());
      await client.click('#close_account_dialog_btn');
      await loadWidgets();
      await client.execute(`
      window.qvnWidgets.promptDialog({ headline: 'New folder', description: 'Choose a name for the folder.', value: 'Holiday photos' });
      return null;`);
      await waitFor(`document.querySelector('dialog.generic-dialog')?.open`, 'the prompt to open');
      await client.execute(
        `window.qvnWidgets.displayMessage('Folder created', true, 0); return null;`,
      );
      await element(client, 'dialog.generic-dialog [role="status"]');
      await animationsDone(client);
      writeFileSync(join(output, `shell-prompt-dialog-${theme}.png`), await client.screenshot());
      await client.pressKey(ESCAPE);
    },
  );
});
