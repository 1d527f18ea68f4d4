// What the window does for the page beside the plugins: link downloads land in Downloads without
// overwriting, new-window requests go to the URL opener, and page scripts may use the clipboard.
import { existsSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { beforeAll, describe, expect, test } from 'vitest';
import { shellFixture } from '../lib/fixture.ts';
import { until } from '../lib/wait.ts';

const waitFor = (check: () => boolean, what: string) => until(what, check);

describe('the web view duties', () => {
  const fx = shellFixture({ service: false, plugins: true, scriptTimeoutMs: null });
  const { home } = fx;

  const download = (name: string, text: string) =>
    fx.session.execute<null>(
      `const url = URL.createObjectURL(new Blob([arguments[1]], { type: 'text/plain' }));
      const a = document.createElement('a');
      a.href = url;
      a.download = arguments[0];
      document.body.append(a);
      a.click();
      a.remove();
      return null;`,
      name,
      text,
    );

  beforeAll(async () => {
    // Answered, so the cookie banner does not cover the buttons the tests place on the page.
    await fx.session.click('[data-consent="reject"]');
  });

  test('a link download is saved into Downloads under its base name and never overwrites', async () => {
    writeFileSync(join(home.downloads, 'report.txt'), 'older file');
    await download('../../report.txt', 'first');
    await waitFor(() => existsSync(join(home.downloads, 'report (1).txt')), 'the first download');
    await download('report.txt', 'second');
    await waitFor(() => existsSync(join(home.downloads, 'report (2).txt')), 'the second download');
    await waitFor(
      () => readFileSync(join(home.downloads, 'report (2).txt'), 'utf8') === 'second',
      'the second download to finish',
    );
    expect(readFileSync(join(home.downloads, 'report.txt'), 'utf8')).toBe('older file');
    expect(readFileSync(join(home.downloads, 'report (1).txt'), 'utf8')).toBe('first');
    expect(readdirSync(home.downloads).sort()).toEqual([
      'report (1).txt',
      'report (2).txt',
      'report.txt',
    ]);
    expect(existsSync(join(home.home, '..', 'report.txt'))).toBe(false);
  });

  test('a finished link download is announced: the page shows a toast naming the file', async () => {
    await fx.session.execute<null>(`
      window.__downloads = [];
      window.addEventListener('qvn:download-finished', (e) => window.__downloads.push(e.detail));
      return null;`);
    // Quotes and markup in the name must reach the page as text, not as script or elements.
    await download(`it's "quoted" <b>bold.txt`, 'kept');
    const seen = await fx.session.evaluate<{ name: string; toasts: string[]; bold: number }>(`
      const until = Date.now() + 60000;
      const mine = () => window.__downloads.find((d) => d.name.startsWith('it'));
      while (!mine() || !document.querySelector('[role="status"]')) {
        if (Date.now() > until) throw new Error('timed out waiting for the download notice');
        await new Promise((r) => setTimeout(r, 25));
      }
      const toasts = [...document.querySelectorAll('[role="status"]')];
      return {
        name: mine().name,
        toasts: toasts.map((t) => t.textContent),
        bold: toasts.filter((t) => t.querySelector('b')).length,
      };
    `);
    // The name is that of the file in Downloads (the web view may have replaced characters).
    expect(seen.name).toMatch(/^it.s .quoted. .b.bold\.txt$/);
    expect(readFileSync(join(home.downloads, seen.name), 'utf8')).toBe('kept');
    expect(seen.toasts).toContain(`Saved to Downloads: ${seen.name}`);
    expect(seen.bold).toBe(0);
  });

  test('window.open goes to the URL opener, not to a second window', async () => {
    const before = home.openedUrls().length;
    await fx.session.execute<null>(`
      const button = document.createElement('button');
      button.id = 'open-popup';
      button.textContent = 'open';
      button.addEventListener('click', () => { window.__popup = window.open('https://example.test/popup', '_blank'); });
      document.body.append(button);
      return null;`);
    await fx.session.click('#open-popup');
    const opened = await fx.session.execute<unknown>(`return window.__popup === null;`);
    await waitFor(() => home.openedUrls().length > before, 'the opener to record the URL');
    expect(home.openedUrls().slice(before)).toEqual(['https://example.test/popup']);
    expect(opened).toBe(true);
    expect(await fx.session.url()).toBe('quorvane://localhost/');
  });

  test('page scripts may write the clipboard, also from a timer', async () => {
    const outcome = await fx.session.evaluate<unknown>(`
      const write = (text) => navigator.clipboard.writeText(text).then(() => 'written', (e) => String(e));
      const copied = await write('recovery key');
      const cleared = await new Promise((resolve) => setTimeout(() => write('').then(resolve), 50));
      return { copied, cleared };
    `);
    expect(outcome).toEqual({ copied: 'written', cleared: 'written' });
  });
});
