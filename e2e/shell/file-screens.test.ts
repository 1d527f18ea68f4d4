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
  }, 120_000);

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
  }, 120_000);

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
  }, 180_000);
});
