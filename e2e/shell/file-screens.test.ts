// The file manager's screens in the real shell as a new user meets them, with a screenshot of
// each in e2e/output: uploads whose rows end in the success animation, drawn by the player from
// the shell's embedded WebAssembly and animation files; the search results; the empty bin; the
// plain sizes; and the root's folder bar after a restart.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { beforeAll, describe, expect, test } from 'vitest';
import { signUpThroughPage } from '../lib/file-flows.ts';
import { shellFixture } from '../lib/fixture.ts';
import { COLLECT_PAGE_ERRORS } from '../lib/landing-flows.ts';
import { waitFor, type PageDriver } from '../lib/page-driver.ts';
import { addNewUpload, closeUploads, pick, rowReaches } from '../lib/upload-flows.ts';
import { inPage } from '../lib/wait.ts';

const output = join(import.meta.dirname, '../output');

/**
 * Watches every success animation the page puts into an upload row and counts the pixels its
 * canvas shows while it plays: a player that never loads draws none.
 */
const WATCH_ANIMATIONS = `
  if (!window.__qvnAnimations) {
    const seen = (window.__qvnAnimations = []);
    const measure = (canvas, entry) => {
      if (!canvas.isConnected) return;
      try {
        const context = canvas.getContext('2d');
        const { data } = context.getImageData(0, 0, canvas.width, canvas.height);
        let drawn = 0;
        for (let i = 3; i < data.length; i += 4) if (data[i] !== 0) drawn++;
        entry.maxPixels = Math.max(entry.maxPixels, drawn);
      } catch (error) {
        entry.error = String(error);
      }
      requestAnimationFrame(() => measure(canvas, entry));
    };
    new MutationObserver((changes) => {
      for (const change of changes)
        for (const node of change.addedNodes)
          if (node instanceof HTMLCanvasElement && node.dataset.successAnimation !== undefined) {
            const entry = { maxPixels: 0 };
            seen.push(entry);
            measure(node, entry);
          }
    }).observe(document.body, { childList: true, subtree: true });
  }
  return true;`;

const shown = (driver: PageDriver) =>
  driver.evaluate<string[]>(
    `return [...document.querySelectorAll('#user-file-list [data-record-name]')].map((e) => e.dataset.recordName);`,
  );

describe('the file manager screens in the shell', () => {
  const email = `screens-${Date.now().toString(36)}@example.test`;
  const password = 'Tr0ub4dor&3-screens';
  const fx = shellFixture({});
  const { driver } = fx;
  const shot = async (name: string) =>
    writeFileSync(join(output, `shell-${name}.png`), await fx.session.screenshot());
  beforeAll(() => mkdirSync(output, { recursive: true }));

  test('the landing page draws its animations from the embedded player files', async () => {
    await driver.evaluate(COLLECT_PAGE_ERRORS);
    // Each player's canvas, once its animation has loaded, with the pixels it shows.
    const drawn = await inPage<number[]>(
      driver,
      'the landing animations to draw',
      `const players = [...document.querySelectorAll('dotlottie-wc')];
       const pixels = players.map((p) => {
         const canvas = (p.shadowRoot || p).querySelector('canvas');
         if (!canvas || !(p.dotLottie && p.dotLottie.isLoaded)) return 0;
         const { data } = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
         let count = 0;
         for (let i = 3; i < data.length; i += 4) if (data[i] !== 0) count++;
         return count;
       });
       return players.length > 0 && pixels.every((n) => n > 0) ? pixels : { pending: JSON.stringify(pixels) };`,
      [],
      { ms: 90_000 },
    );
    expect(drawn.length).toBe(7);
    expect(await driver.evaluate<string[]>(COLLECT_PAGE_ERRORS)).toEqual([]);
  });

  test('two uploads end in the success animation, drawn from the embedded player files', async () => {
    await signUpThroughPage(driver, email, password, () => fx.service.control.lastCode(email));
    await driver.load('/dashboard');
    await waitFor(driver, '[data-empty-state="vault"]', 60_000);
    await driver.evaluate(COLLECT_PAGE_ERRORS);
    await driver.evaluate(WATCH_ANIMATIONS);
    await addNewUpload(driver);
    await pick(driver, [
      { name: 'notes.txt', seed: 1, size: 6 },
      { name: 'report.pdf', seed: 2, size: 3000 },
    ]);
    await rowReaches(driver, 'notes.txt', 'complete');
    await rowReaches(driver, 'report.pdf', 'complete');
    const animations = await inPage<{ maxPixels: number; error?: string }[]>(
      driver,
      'both success animations to finish',
      `const seen = window.__qvnAnimations;
       const rows = [...document.querySelectorAll('#upload-list .upload-list-item')];
       const done = rows.every((r) => !r.querySelector('canvas[data-success-animation]'));
       return seen.length === 2 && done ? seen : { pending: seen.length + ' seen, done ' + done };`,
    );
    expect(animations.map((a) => a.error ?? null)).toEqual([null, null]);
    for (const animation of animations) expect(animation.maxPixels).toBeGreaterThan(50);
    await shot('upload-rows-done');
    const errors = await driver.evaluate<string[]>(COLLECT_PAGE_ERRORS);
    expect(errors.filter((e) => /access control|wasm|lottie/i.test(e))).toEqual([]);
    await closeUploads(driver);
    await waitFor(driver, '#user-file-list [data-record-name="report.pdf"]');
    // The sealed 34 bytes of the six-byte note are shown as what the user stored.
    expect(
      await driver.evaluate<string>(
        `return document.querySelector('#user-file-list [data-record-name="notes.txt"]').textContent;`,
      ),
    ).toContain('6 Bytes');
  }, 300_000);

  test('the search results, and the empty bin', async () => {
    await driver.click('#search-input');
    await driver.evaluate(
      `const input = document.getElementById('search-input');
       input.value = 'notes';
       input.dispatchEvent(new Event('input', { bubbles: true }));
       return true;`,
    );
    await waitFor(driver, '[data-search-results-label]');
    await inPage(
      driver,
      'the search results',
      `const names = [...document.querySelectorAll('#user-file-list [data-record-name]')].map((e) => e.dataset.recordName);
       return names.join() === 'notes.txt' || { pending: names.join() };`,
    );
    expect(
      await driver.evaluate<string>(
        `return document.querySelector('[data-search-results-label]').textContent;`,
      ),
    ).toBe('Search results:');
    await shot('search-results');

    await driver.click('[data-filter-button="bin"]');
    await waitFor(driver, '#empty-drive');
    expect(
      await driver.evaluate<string>(`return document.getElementById('empty-drive').textContent;`),
    ).toBe('Your trash bin is empty.');
    // Nothing is made inside the bin.
    expect(
      await driver.evaluate<boolean>(`return !document.getElementById('addnew_button');`),
    ).toBe(true);
    await shot('empty-bin');
  });

  test('after a restart the root shows its folder bar with its files', async () => {
    await driver.click('[data-folder-navigator="page"] [data-nav="home"]');
    await waitFor(driver, '#user-file-list [data-record-name="notes.txt"]');
    await fx.restart();
    await waitFor(driver, '#user-file-list [data-record-name="notes.txt"]', 60_000);
    expect(await shown(driver)).toEqual(expect.arrayContaining(['notes.txt', 'report.pdf']));
    const bar = await inPage<{ name: string; hidden: boolean; buttons: string[] }>(
      driver,
      'the folder bar',
      `const bar = document.querySelector('[data-folder-navigator="page"]');
       if (!bar) return { pending: 'no folder bar' };
       return {
         name: bar.querySelector('[data-folder-name]').textContent,
         hidden: bar.classList.contains('-translate-y-full'),
         buttons: [...bar.querySelectorAll('[data-nav]')].map((b) => b.dataset.nav),
       };`,
    );
    expect(bar).toEqual({ name: 'Quorvane', hidden: false, buttons: ['back', 'home', 'refresh'] });
  });

  const itemMenu = async (name: string, entry: string) => {
    await waitFor(driver, `#user-file-list [data-record-name="${name}"] [data-more-actions]`);
    await driver.click(`#user-file-list [data-record-name="${name}"] [data-more-actions]`);
    await waitFor(driver, `dialog[open] [data-menu-entry="${entry}"]`);
    await driver.click(`dialog[open] [data-menu-entry="${entry}"]`);
  };
  const toastShown = (text: string) =>
    inPage(
      driver,
      `the toast "${text}"`,
      `const shown = [...document.querySelectorAll('.qvn-toast')].map((t) => t.textContent);
       return shown.some((s) => s.includes(args[0])) || { pending: JSON.stringify(shown) };`,
      [text],
    );
  // A refused change leaves the item menu open, as it was; the next step starts without it.
  const closeDialogs = () =>
    inPage(
      driver,
      'every dialog to close',
      `for (const d of document.querySelectorAll('dialog[open]')) d.open = false;
       return !document.querySelector('dialog[open]') || { pending: 'a dialog open' };`,
    );
  const confirmQuestion = async (text: string) => {
    await inPage(
      driver,
      `the question "${text}"`,
      `const d = [...document.querySelectorAll('dialog.generic-dialog[open]')].pop();
       return (d && d.textContent.includes(args[0])) || { pending: d ? d.textContent : 'none' };`,
      [text],
    );
    await driver.evaluate(
      `[...document.querySelectorAll('dialog.generic-dialog[open]')].pop().querySelector('[data-action="confirm"]').click(); return true;`,
    );
  };

  test('changing the extension in a rename asks first; Cancel puts the old name back; Enter renames', async () => {
    await itemMenu('notes.txt', 'Rename');
    await waitFor(driver, '#rename-file-dialog[open] input');
    await inPage(
      driver,
      'the rename field to be focused',
      `return document.activeElement === document.querySelector('#rename-file-dialog input') || { pending: String(document.activeElement) };`,
    );
    const type = (value: string) =>
      driver.evaluate(
        `const input = document.querySelector('#rename-file-dialog input');
         input.value = args[0];
         input.dispatchEvent(new Event('input', { bubbles: true }));
         input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
         return true;`,
        value,
      );
    await type('notes.md');
    await inPage(
      driver,
      'the extension warning',
      `const d = [...document.querySelectorAll('dialog.generic-dialog[open]')].pop();
       return (d && d.textContent.includes(args[0])) || { pending: d ? d.textContent : 'none' };`,
      [
        'If you change the file extension this file might become unusable, are you sure you want to change it?',
      ],
    );
    await driver.evaluate(
      `[...document.querySelectorAll('dialog.generic-dialog[open]')].pop().querySelector('[data-action="cancel"]').click(); return true;`,
    );
    await inPage(
      driver,
      'the old name back in the field',
      `const v = document.querySelector('#rename-file-dialog input').value; return v === 'notes.txt' || { pending: v };`,
    );
    await type('minutes.txt');
    await waitFor(driver, '#user-file-list [data-record-name="minutes.txt"]');
    expect(await shown(driver)).not.toContain('notes.txt');
  });

  test('a delete and a restore the service refuses put the records back where they were', async () => {
    const control = fx.service.control;
    const order = await shown(driver);
    const refused = await control.addFault({
      method: 'POST',
      path: 'vault/files/delete',
      status: 500,
      times: 1,
    });
    try {
      await itemMenu('report.pdf', 'Delete');
      await confirmQuestion('Are you sure you want to delete this file?');
      await toastShown('Delete error: Error: Failed to delete file.');
      await inPage(
        driver,
        'report.pdf back in its place',
        `const names = [...document.querySelectorAll('#user-file-list [data-record-name]')].map((e) => e.dataset.recordName);
         return names.join() === args[0] || { pending: names.join() };`,
        [order.join()],
      );
      await closeDialogs();
    } finally {
      await control.removeFault(refused.id).catch(() => undefined);
    }
    await itemMenu('report.pdf', 'Delete');
    await confirmQuestion('Are you sure you want to delete this file?');
    await inPage(
      driver,
      'report.pdf to leave',
      `return !document.querySelector('#user-file-list [data-record-name="report.pdf"]');`,
    );
    await driver.click('[data-filter-button="bin"]');
    await waitFor(driver, '#user-file-list [data-record-name="report.pdf"]');
    const stuck = await control.addFault({
      method: 'POST',
      path: 'vault/files/restore',
      status: 500,
      times: 1,
    });
    try {
      await itemMenu('report.pdf', 'Restore');
      await toastShown('Restore error: Error: Failed to restore.');
      await waitFor(driver, '#user-file-list [data-record-name="report.pdf"]');
      await closeDialogs();
    } finally {
      await control.removeFault(stuck.id).catch(() => undefined);
    }
    await itemMenu('report.pdf', 'Restore');
    await waitFor(driver, '#empty-drive');
    await driver.click('[data-folder-navigator="page"] [data-nav="home"]');
    await waitFor(driver, '#user-file-list [data-record-name="report.pdf"]');
  });

  test('the root that cannot be listed shows the error block, and Retry Loading lists it', async () => {
    const control = fx.service.control;
    const missing = await control.addFault({
      method: 'GET',
      path: 'vault/folders/%2F',
      status: 404,
      times: 1,
    });
    try {
      await driver.click('[data-folder-navigator="page"] [data-nav="refresh"]');
      await waitFor(driver, '[data-load-error]');
      expect(
        await driver.evaluate<string>(
          `return document.querySelector('[data-load-error]').textContent;`,
        ),
      ).toBe('Unable to load filesCheck your connection or try again.Retry Loading');
    } finally {
      await control.removeFault(missing.id).catch(() => undefined);
    }
    await driver.click('[data-load-error] button');
    await waitFor(driver, '#user-file-list [data-record-name="report.pdf"]');
    expect(
      await driver.evaluate<boolean>(`return !document.querySelector('[data-load-error]');`),
    ).toBe(true);
  });
});
