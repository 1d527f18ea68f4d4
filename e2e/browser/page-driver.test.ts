// The waits of the page drivers, in Chromium on a small page of its own: input and clicks wait
// for an element that renders late, is disabled or covered, and a wait that runs out names the
// selector and what it saw last. The shell's clicks go through the same wait (lib/wait.ts).
import { afterAll, beforeAll, beforeEach, expect, test } from 'vitest';
import { openBrowser, type BrowserSession } from '../lib/browser.ts';
import { chromiumDriver, fill, type PageDriver } from '../lib/page-driver.ts';
import { element, type Purpose } from '../lib/wait.ts';

let browser: BrowserSession;
let driver: PageDriver;

beforeAll(async () => {
  browser = await openBrowser();
  driver = chromiumDriver(browser.page, 'about:blank');
});
afterAll(async () => {
  await browser?.close();
});
beforeEach(async () => {
  await browser.page.setContent('<!doctype html><body style="margin:0"></body>');
});

// Runs each step on a later frame than the one before, so the page changes while the driver waits.
const later = (steps: string[]) =>
  browser.page.evaluate((steps) => {
    let i = 0;
    const next = () => {
      if (i === steps.length) return;
      new Function(steps[i++]!)();
      requestAnimationFrame(() => requestAnimationFrame(next));
    };
    requestAnimationFrame(next);
  }, steps);

const seen = <T>(name: string) =>
  browser.page.evaluate((n) => (window as unknown as Record<string, T>)[n], name);

test('fill waits for a field that is rendered later and enabled after that', async () => {
  await later([
    `document.body.innerHTML = '<input id="late" disabled>';
     document.getElementById('late').addEventListener('input', (e) => (window.typed = e.target.value));`,
    `document.getElementById('late').disabled = false;`,
  ]);
  await fill(driver, '#late', 'typed text');
  expect(await seen<string>('typed')).toBe('typed text');
});

test('a click waits until its button is enabled and no longer covered', async () => {
  await browser.page.setContent(`<!doctype html><body style="margin:0">
    <button id="go" disabled onclick="window.clicks = (window.clicks ?? 0) + 1">go</button>
    <div id="cover" style="position:fixed;inset:0;background:white"></div></body>`);
  await later([
    `document.getElementById('go').disabled = false;`,
    `document.getElementById('cover').remove();`,
  ]);
  await driver.click('#go');
  expect(await seen<number>('clicks')).toBe(1);
});

test.each<[string, string, Purpose, string]>([
  ['nothing matches', '', 'see', '#nowhere to show (last seen: no element matches)'],
  [
    'a hidden field',
    '<input id="f" style="display:none">',
    'fill',
    '#f to take input (last seen: input#f has no box (not rendered))',
  ],
  [
    'a read-only field',
    '<input id="f" readonly>',
    'fill',
    '#f to take input (last seen: input#f is read-only)',
  ],
  [
    'a disabled button',
    '<button id="b" disabled>b</button>',
    'click',
    '#b to take a click (last seen: button#b is disabled)',
  ],
  [
    'a covered button',
    '<button id="b">b</button><div id="over" style="position:fixed;inset:0"></div>',
    'click',
    '#b to take a click (last seen: button#b is covered at X,Y by div#over)',
  ],
])('a wait that runs out on %s says so', async (_, html, purpose, said) => {
  await browser.page.setContent(`<!doctype html><body style="margin:0">${html}</body>`);
  const css = said.split(' ')[0]!;
  const text = `timed out after 300 ms waiting for ${said}`
    .replace(/[.*+?^${}()|[\]\\]/g, '\\$&')
    .replace('X,Y', '\\d+,\\d+');
  await expect(element(driver, css, purpose, { ms: 300 })).rejects.toThrow(new RegExp(`^${text}$`));
});
