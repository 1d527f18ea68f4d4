// Downloads end to end, written once for both engines: a file sealed in Node the way the page
// seals is registered through the stand-in's upload API, downloaded through the item menu and
// saved (the save dialog in the shell, a link download in Chromium) with the original's SHA-256;
// a storage answer 403 shows the storage status, not a decryption error. In the shell only: the
// item menu's offline entries, and the copy serving the file while the service is unreachable.
import { randomBytes } from 'node:crypto';
import { expect, test } from 'vitest';
import { chunkExporting, webDist } from './browser.ts';
import { answerConsentBanner, signUpThroughPage } from './file-flows.ts';
import { waitFor, type PageDriver } from './page-driver.ts';
import { pageFek, sha256, storeSealedFile } from './sealed-files.ts';
import type { LocalService } from './service.ts';
import { until } from './wait.ts';

export interface DownloadFlowContext {
  service: () => LocalService;
  driver: () => PageDriver;
  /** Gets ready for the next save of a file named `name`; answers a wait for its bytes. */
  expectSave: (name: string) => Promise<() => Promise<Buffer>>;
  /** Inside the shell: the bytes of the file's offline copy, or null when it has none. */
  offlineCopy?: (fileId: string) => Buffer | null;
}

const record = (name: string) => `#user-file-list [data-record-name="${name}"]`;

/** Opens the item menu of the listed record `name` and presses its entry. */
export async function itemMenu(driver: PageDriver, name: string, entry: string): Promise<void> {
  await waitFor(driver, `${record(name)} [data-more-actions]`);
  await driver.click(`${record(name)} [data-more-actions]`);
  await waitFor(driver, `dialog[open] [data-menu-entry="${entry}"]`);
  await driver.click(`dialog[open] [data-menu-entry="${entry}"]`);
}

const menuEntries = async (driver: PageDriver, name: string) => {
  await waitFor(driver, `${record(name)} [data-more-actions]`);
  await driver.click(`${record(name)} [data-more-actions]`);
  await waitFor(driver, 'dialog[open] [data-menu-entry]');
  const entries = await driver.evaluate<string[]>(
    `return [...document.querySelectorAll('dialog[open] [data-menu-entry]')].map((e) => e.dataset.menuEntry);`,
  );
  await driver.evaluate(
    `document.querySelectorAll('dialog[open]').forEach((d) => (d.open = false));`,
  );
  await until('the item menu to close', () =>
    driver.evaluate<boolean>(`return !document.querySelector('dialog[open]');`),
  );
  return entries;
};

/** Waits for a toast with exactly this text. */
export const toast = (driver: PageDriver, text: string) =>
  until(`the toast "${text}"`, async () => {
    const shown = await driver.evaluate<string[]>(
      `return [...document.querySelectorAll('.qvn-toast')].map((t) => t.textContent);`,
    );
    return shown.includes(text) || { pending: JSON.stringify(shown) };
  });

/** Waits for the download row of the file to finish; answers its state. */
export const rowFinished = (driver: PageDriver, fileId: string) =>
  until(`the download row of ${fileId} to finish`, () =>
    driver.evaluate<string | null>(
      `const row = document.querySelector('#download-list [data-file-id="' + args[0] + '"]'); return row?.dataset.state ?? null;`,
      fileId,
    ),
  );

/** Runs fetchAndDecryptFile in the page; answers what it gave or the error's text. */
const fetchInPage = (driver: PageDriver, fileId: string, filename: string) =>
  driver.evaluate<{ sha?: string; name?: string; keyed?: boolean; error?: string }>(
    `const m = await import(args[0]);
     try {
       const r = await m.fetchAndDecryptFile({ FileId: args[1], Filename: args[2] });
       const digest = await crypto.subtle.digest('SHA-256', await r.decryptedBlob.arrayBuffer());
       return { sha: [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, '0')).join(''), name: r.decryptedFilename, keyed: r.fileKey !== null };
     } catch (e) { return { error: String(e) }; }`,
    chunkExporting(webDist(), 'download', 'fetchAndDecryptFile'),
    fileId,
    filename,
  );

export function downloadFlows(ctx: DownloadFlowContext): void {
  const email = `downloads-${Date.now().toString(36)}@example.test`;
  const password = 'Tr0ub4dor&3-downloads';
  // Over one sealed chunk, so the file is opened chunk by chunk.
  const plain = randomBytes(10 * 1024 * 1024 + 12345);
  const name = 'figures.bin';
  let fileId = '';

  test('sign up and find a sealed file stored the way the page stores it', async () => {
    const driver = ctx.driver();
    await signUpThroughPage(driver, email, password, () => ctx.service().control.lastCode(email));
    fileId = await storeSealedFile(driver, await pageFek(driver), name, plain);
    await driver.load('/dashboard');
    await waitFor(driver, record(name), 30000);
    await answerConsentBanner(driver);
  }, 240_000);

  test('the item menu downloads, opens and saves the file byte for byte', async () => {
    const driver = ctx.driver();
    const saved = await ctx.expectSave(name);
    await itemMenu(driver, name, 'Download');
    expect(await rowFinished(driver, fileId)).toBe('complete');
    expect(sha256(await saved())).toBe(sha256(plain));
    expect(
      await driver.evaluate<boolean>(
        `return document.getElementById('open_download_dialog').style.display !== 'none';`,
      ),
    ).toBe(true);
    // The floating button opens the list with the finished row.
    await driver.click('#open_download_dialog');
    await waitFor(driver, '#download-dialog[open] [data-row-name]');
    expect(
      await driver.evaluate<string>(
        `return document.querySelector('#download-dialog [data-row-name]').textContent;`,
      ),
    ).toBe(name);
    await driver.evaluate(`document.getElementById('download-dialog').open = false;`);
  }, 120_000);

  test('a storage answer 403 shows the storage status, not a decryption error', async () => {
    const driver = ctx.driver();
    const control = ctx.service().control;
    const fault = await control.addFault({
      target: 'bucket',
      method: 'GET',
      path: 'vault/*',
      status: 403,
      times: 1,
    });
    try {
      await itemMenu(driver, name, 'Download');
      await toast(driver, 'Failed to download the file from S3: 403');
      expect(
        await driver.evaluate<string>(
          `return document.querySelector('#download-list [data-status-icon]').dataset.statusIcon;`,
        ),
      ).toBe('error');
    } finally {
      await control.removeFault(fault.id).catch(() => undefined);
    }
    // An expired URL, signed with no time left: the page's own fetch of it fails the same way.
    await control.settings({ presignTtlSeconds: 0 });
    try {
      expect(await fetchInPage(driver, fileId, name)).toEqual({
        error: 'Error: Failed to download the file from S3: 403',
      });
    } finally {
      await control.settings({ presignTtlSeconds: 3600 });
    }
    expect(await fetchInPage(driver, fileId, name)).toEqual({
      sha: sha256(plain),
      name,
      keyed: true,
    });
  }, 120_000);

  if (!ctx.offlineCopy) {
    test('outside the shell the item menu has no offline entries', async () => {
      const entries = await menuEntries(ctx.driver(), name);
      expect(entries).toContain('Download');
      expect(entries).not.toContain('Keep offline');
      expect(entries).not.toContain('Remove offline copy');
    }, 60_000);
    return;
  }

  test('keep a file offline: its plain bytes are pinned, and serve it while the service cannot be reached', async () => {
    const driver = ctx.driver();
    const control = ctx.service().control;
    await itemMenu(driver, name, 'Keep offline');
    await toast(driver, 'File kept offline.');
    expect(sha256(ctx.offlineCopy!(fileId)!)).toBe(sha256(plain));

    // The download request gets no answer at all: the copy is served, under the listed name.
    const fault = await control.addFault({ path: 'vault/files/*/download', drop: true });
    try {
      expect(await fetchInPage(driver, fileId, 'listed-name.bin')).toEqual({
        sha: sha256(plain),
        name: 'listed-name.bin',
        keyed: false,
      });
      // Keeping it offline again while unreachable pins the copy again, unchanged.
      await itemMenu(driver, name, 'Keep offline');
      await toast(driver, 'File kept offline.');
      expect(sha256(ctx.offlineCopy!(fileId)!)).toBe(sha256(plain));
    } finally {
      await control.removeFault(fault.id).catch(() => undefined);
    }
  }, 120_000);

  test('with the service stopped the copy still opens; once removed, the first error comes back', async () => {
    const driver = ctx.driver();
    await ctx.service().stop();
    expect(await fetchInPage(driver, fileId, name)).toEqual({
      sha: sha256(plain),
      name,
      keyed: false,
    });
    await itemMenu(driver, name, 'Remove offline copy');
    await toast(driver, 'Offline copy removed.');
    expect(ctx.offlineCopy!(fileId)).toBeNull();
    const result = await fetchInPage(driver, fileId, name);
    expect(result.error).toBeTruthy();
    expect(result.error).not.toMatch(/decrypt/i);
  }, 120_000);
}
