// Saving to the device inside the real window: the save dialog, then the file write. A write
// that fails is told to the user in a toast instead of being lost.
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { beforeAll, describe, expect, test } from 'vitest';
import { chunkExporting } from '../lib/browser.ts';
import { shellFixture } from '../lib/fixture.ts';
import { element } from '../lib/wait.ts';
import { saveBundle } from '../lib/widget-bundle.ts';

// The build embedded in the client under test.
const dist = resolve(process.env.QVN_WEB_DIST ?? join(import.meta.dirname, '../../web/dist'));

describe('saveToDevice inside the shell', () => {
  const fx = shellFixture({ service: false, plugins: true, scriptTimeoutMs: null });
  const { home } = fx;

  beforeAll(async () => {
    await element(fx.session, '[data-top-navbar]');
    const platform = chunkExporting(dist, 'platform', 'saveBytesToDevice');
    await fx.session.evaluate(
      `window.qvnAppPlatform = await import(${JSON.stringify(platform)}); return null;`,
    );
    await fx.session.execute(`${await saveBundle()}\nreturn null;`);
  });

  const save = (name: string, text: string) =>
    fx.session.evaluate<boolean>(
      `return await window.qvnSave.saveToDevice(new TextEncoder().encode(arguments[1]), arguments[0]);`,
      name,
      text,
    );
  const toasts = () =>
    fx.session.execute<string[]>(
      `return [...document.querySelectorAll('.qvn-toast-stack [role="status"]')].map((t) => t.textContent);`,
    );

  test('the bytes land in the file picked in the save dialog', async () => {
    const path = join(home.downloads, 'report.txt');
    home.addAnswers(path);
    expect(await save('report.txt', 'quarterly figures')).toBe(true);
    expect(readFileSync(path, 'utf8')).toBe('quarterly figures');
    expect(await toasts()).toEqual([]);
  });

  test('a cancelled dialog saves nothing and tells nothing', async () => {
    home.addAnswers(null);
    expect(await save('ignored.txt', 'x')).toBe(false);
    expect(existsSync(join(home.downloads, 'ignored.txt'))).toBe(false);
    expect(await toasts()).toEqual([]);
  });

  test('a failing write is shown to the user as an error toast', async () => {
    // Picked in the dialog, but inside a folder that does not exist: the shell refuses the write.
    const path = join(home.downloads, 'gone', 'notes.txt');
    home.addAnswers(path);
    expect(await save('notes.txt', 'draft')).toBe(false);
    const shown = await toasts();
    expect(shown).toHaveLength(1);
    expect(shown[0]).toMatch(/^Could not save notes\.txt: .+/);
    expect(existsSync(path)).toBe(false);
  });

  test('with an empty name the save still goes through the dialog', async () => {
    mkdirSync(join(home.downloads, 'named'), { recursive: true });
    const path = join(home.downloads, 'named', 'download');
    home.addAnswers(path);
    expect(await save('', 'bytes')).toBe(true);
    expect(readFileSync(path, 'utf8')).toBe('bytes');
  });
});
