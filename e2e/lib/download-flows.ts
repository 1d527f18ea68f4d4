// Downloads end to end, written once for both engines: a file sealed in Node the way the page
// seals is registered through the stand-in's upload API, downloaded through the item menu and
// saved (the save dialog in the shell, a link download in Chromium) with the original's SHA-256;
// a storage answer 403 shows the storage status, not a decryption error. The sealed file is read
// as it arrives and opened chunk by chunk: a 45 MiB file and one of a chunk and a byte arrive byte
// for byte (also by one ranged request per chunk), a damaged chunk, a storage answer longer than
// the file and a Stop end the download with no partial file left; a folder and a file deleted
// elsewhere end as the file manager says. In the shell only: stops that race the storage's answer
// leave it reachable, the item menu's offline entries, the copy serving the file while the service
// is unreachable, and a 45 MiB file kept offline.
import { randomBytes } from 'node:crypto';
import { expect, test } from 'vitest';
import { chunkExporting, webDist } from './browser.ts';
import { answerConsentBanner, signUpThroughPage } from './file-flows.ts';
import { waitFor, type PageDriver } from './page-driver.ts';
import {
  CHUNK_SIZE,
  pageFek,
  SEALED_CHUNK,
  seededBytes,
  sha256,
  storeSealedFile,
} from './sealed-files.ts';
import { serviceUrls, type LocalService } from './service.ts';
import { until } from './wait.ts';

export interface DownloadFlowContext {
  service: () => LocalService;
  driver: () => PageDriver;
  /** Gets ready for the next save of a file named `name`; answers a wait for its bytes. */
  expectSave: (name: string) => Promise<() => Promise<Buffer>>;
  /**
   * Inside the shell: answers the next save dialog for a download that is to fail, and a look at
   * the file it named (null while there is none). A browser starts a link download only once the
   * file is open, so it never has a partial file.
   */
  expectPartial?: (name: string) => Promise<() => { size: number } | null>;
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

/** Waits for a toast whose text begins so; answers it. */
const toastStarting = (driver: PageDriver, start: string) =>
  until(`a toast beginning "${start}"`, async () => {
    const shown = await driver.evaluate<string[]>(
      `return [...document.querySelectorAll('.qvn-toast')].map((t) => t.textContent);`,
    );
    return shown.find((t) => t.startsWith(start)) ?? { pending: JSON.stringify(shown) };
  });

const clearToasts = (driver: PageDriver) =>
  driver.evaluate(`document.querySelectorAll('.qvn-toast').forEach((t) => t.remove());`);

/** The state and status icon of the newest download row of the file. */
const newestRow = (driver: PageDriver, fileId: string) =>
  driver.evaluate<{
    state: string | null;
    icon: string | null;
    received: number;
    text: string;
  } | null>(
    `const row = document.querySelector('#download-list [data-file-id="' + args[0] + '"]');
     if (!row) return null;
     const progress = row.querySelector('[data-row-progress]');
     return { state: row.dataset.state ?? null, icon: row.querySelector('[data-status-icon]')?.dataset.statusIcon ?? null,
       received: Number(progress?.dataset.received ?? 0), text: progress?.textContent ?? '' };`,
    fileId,
  );

/** Waits for the newest download row of the file to finish; answers its state. */
export const rowFinished = async (driver: PageDriver, fileId: string) =>
  (await newestRowFinished(driver, fileId)).state;

/** Waits until the newest row of the file has finished; answers its state and icon. */
const newestRowFinished = (driver: PageDriver, fileId: string) =>
  until(
    `the newest download row of ${fileId} to finish`,
    async () => {
      const row = await newestRow(driver, fileId);
      return row && row.state !== 'active' ? row : { pending: JSON.stringify(row) };
    },
    { ms: 240_000 },
  );

/** Opens the sealed file in the page by one ranged request per sealed chunk; answers its SHA-256. */
const rangedInPage = (driver: PageDriver, fileId: string) =>
  driver.evaluate<{ sha?: string; error?: string; requests?: number }>(
    `const s = await import(args[0]); const qc = await import(args[1]);
     try {
       const res = await fetch(args[2] + '/vault/files/' + args[3] + '/download', { credentials: 'include', headers: { 'X-Client-Version': '0.5.0' } });
       const a = await res.json();
       const key = await qc.decryptItemKey(await qc.requireFek(), qc.hexToBuffer(a.encrypted_file_key ?? a.encryptedFileKey), qc.hexToBuffer(a.encrypted_file_key_salt ?? a.encryptedFileKeySalt));
       const blob = await s.openSealedToBlob({ url: a.url, sealedSize: a.file_size ?? a.fileSize, transport: 'ranges' }, key);
       const digest = await crypto.subtle.digest('SHA-256', await blob.arrayBuffer());
       return { sha: [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, '0')).join('') };
     } catch (e) { return { error: String(e) }; }`,
    chunkExporting(webDist(), 'sealed-stream', 'openSealedToBlob'),
    chunkExporting(webDist(), 'crypto', 'requireFek'),
    serviceUrls.apiBase,
    fileId,
  );

/** The sequence number of the stand-in's last logged request, to ask for the ones after it. */
const lastSeq = async (service: LocalService) =>
  (await service.control.requests()).at(-1)?.seq ?? 0;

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
  });

  test('the item menu downloads, opens and saves the file byte for byte', async () => {
    const driver = ctx.driver();
    const saved = await ctx.expectSave(name);
    await itemMenu(driver, name, 'Download');
    expect((await newestRowFinished(driver, fileId)).state).toBe('complete');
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
  });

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
      // Inside the shell the save target is asked for first; nothing is written to it.
      const onDisk = await ctx.expectPartial?.(name);
      await itemMenu(driver, name, 'Download');
      await toast(driver, 'Failed to download the file from S3: 403');
      expect(
        await driver.evaluate<string>(
          `return document.querySelector('#download-list [data-status-icon]').dataset.statusIcon;`,
        ),
      ).toBe('error');
      if (onDisk) expect(onDisk()).toBeNull();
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
  });

  // Streamed downloads: files of several chunks and of one chunk and a byte, and files whose
  // download must fail without leaving anything behind.
  const big = { name: 'big-45.bin', plain: seededBytes(45, 45 * 1024 * 1024), id: '' };
  const edge = { name: 'edge.bin', plain: seededBytes(7, CHUNK_SIZE + 1), id: '' };
  const damaged = { name: 'damaged.bin', plain: seededBytes(9, 3 * CHUNK_SIZE), id: '' };
  const gone = { name: 'gone-elsewhere.bin', plain: seededBytes(11, 1000), id: '' };

  test('files of several chunks and of one chunk and a byte download byte for byte as they stream', async () => {
    const driver = ctx.driver();
    const fek = await pageFek(driver);
    for (const file of [big, edge, gone])
      file.id = await storeSealedFile(driver, fek, file.name, file.plain);
    // The second chunk altered in one byte: it does not open.
    damaged.id = await storeSealedFile(driver, fek, damaged.name, damaged.plain, (sealed) => {
      sealed[SEALED_CHUNK + 4096]! ^= 0x40;
    });
    await driver.load('/dashboard');
    await answerConsentBanner(driver);
    for (const file of [big, edge]) {
      const saved = await ctx.expectSave(file.name);
      await itemMenu(driver, file.name, 'Download');
      const row = await newestRowFinished(driver, file.id);
      expect(row.state).toBe('complete');
      expect(sha256(await saved())).toBe(sha256(file.plain));
      // Progress in bytes of the sealed size.
      expect(row.received).toBe(file.plain.length + 28 * Math.ceil(file.plain.length / CHUNK_SIZE));
    }
    // The file is written: the chip no longer says "Downloading...", though it stays a while.
    expect(
      await driver.evaluate<{ shown: boolean; label: boolean }>(
        `const fab = document.getElementById('open_download_dialog');
         return { shown: fab.style.display !== 'none', label: !fab.querySelector('.fab-label').hidden };`,
      ),
    ).toEqual({ shown: true, label: false });
    // Where the engine gives no stream: one ranged request per sealed chunk, the same bytes.
    const control = ctx.service().control;
    const since = await lastSeq(ctx.service());
    expect(await rangedInPage(driver, big.id)).toEqual({ sha: sha256(big.plain) });
    const ranged = (await control.requests({ since, target: 'bucket' })).filter(
      (r) => r.method === 'GET' && r.path === `/vault/${big.id}`,
    );
    expect(ranged.map((r) => r.status)).toEqual(Array(5).fill(206));
  }, 600_000);

  test('a chunk that does not open ends the download with the decryption error and no partial file', async () => {
    const driver = ctx.driver();
    await clearToasts(driver);
    const onDisk = await ctx.expectPartial?.(damaged.name);
    await itemMenu(driver, damaged.name, 'Download');
    await toastStarting(driver, 'OperationError');
    expect(await newestRowFinished(driver, damaged.id)).toMatchObject({
      state: 'error',
      icon: 'error',
    });
    if (onDisk) await until('the partial file to go', () => onDisk() === null);
    expect(await fetchInPage(driver, damaged.id, damaged.name)).toMatchObject({
      error: expect.stringMatching(/^OperationError/),
    });
  });

  test.each([
    ['with its true length', false],
    ['chunked', true],
  ])(
    'a storage answer longer than the recorded size (%s) is cut off there and fails as corrupt',
    async (_how, chunked) => {
      const driver = ctx.driver();
      const control = ctx.service().control;
      await clearToasts(driver);
      const fault = await control.addFault({
        target: 'bucket',
        method: 'GET',
        path: `vault/${edge.id}`,
        extraBytes: 512 * 1024 * 1024,
        chunked,
      });
      try {
        const onDisk = await ctx.expectPartial?.(edge.name);
        await itemMenu(driver, edge.name, 'Download');
        await toast(driver, 'Download corrupted: the storage sent more than the file holds');
        expect(await newestRowFinished(driver, edge.id)).toMatchObject({ state: 'error' });
        if (onDisk) await until('the partial file to go', () => onDisk() === null);
        expect(await fetchInPage(driver, edge.id, edge.name)).toEqual({
          error: 'Error: Download corrupted: the storage sent more than the file holds',
        });
        // Chromium's network stack refuses a chunked partial answer that runs past its range
        // before the page sees the extra bytes: there the request fails as a network error. The
        // shell's engine hands them over, and the client cuts the answer off itself.
        const tooLong = 'Download corrupted: the storage sent more than the file holds';
        expect(await rangedInPage(driver, edge.id)).toEqual({
          error: chunked && !ctx.expectPartial ? 'Download error' : tooLong,
        });
      } finally {
        await control.removeFault(fault.id).catch(() => undefined);
      }
    },
  );

  test('Stop during the transfer ends the row as cancelled and removes the partial file', async () => {
    const driver = ctx.driver();
    const control = ctx.service().control;
    await clearToasts(driver);
    const fault = await control.addFault({
      target: 'bucket',
      method: 'GET',
      path: `vault/${big.id}`,
      // Every request of the file, as the shell asks for it chunk by chunk.
      bytesPerSecond: 1024 * 1024,
    });
    try {
      const onDisk = await ctx.expectPartial?.(big.name);
      await itemMenu(driver, big.name, 'Download');
      // Well into the transfer: two chunks arrived (in the shell the first is written by then).
      const running = await until('the download to be under way', async () => {
        const row = await newestRow(driver, big.id);
        return row && row.received > 2 * SEALED_CHUNK ? row : { pending: JSON.stringify(row) };
      });
      expect(running.state).toBe('active');
      expect(running.text).toMatch(/ of 45 MB · [\d.]+ (KB|MB)\/s$/);
      expect(
        await driver.evaluate<boolean>(
          `return !document.querySelector('#open_download_dialog .fab-label').hidden;`,
        ),
      ).toBe(true);
      if (onDisk) await until('the first chunk on disk', () => (onDisk()?.size ?? 0) > 0);
      await driver.evaluate(
        `document.querySelector('#download-list [data-file-id="' + args[0] + '"] [data-row-stop]').click();`,
        big.id,
      );
      await toast(driver, 'Download aborted');
      expect(await newestRowFinished(driver, big.id)).toMatchObject({
        state: 'cancel',
        icon: 'cancel',
      });
      if (onDisk) await until('the partial file to go', () => onDisk() === null);
    } finally {
      await control.removeFault(fault.id).catch(() => undefined);
    }
  });

  // The shell's HTTP client keeps two connections to a host: a body it was never told to drop
  // would hold one of them for good, and two such would leave the storage out of reach.
  if (ctx.expectPartial)
    test("stops that race the storage's answer leave the storage reachable", async () => {
      const driver = ctx.driver();
      const control = ctx.service().control;
      const url = await driver.evaluate<string>(
        `const res = await fetch(args[0] + '/vault/files/' + args[1] + '/download', { credentials: 'include', headers: { 'X-Client-Version': '0.5.0' } });
         return (await res.json()).url;`,
        serviceUrls.apiBase,
        edge.id,
      );
      const platform = chunkExporting(webDist(), 'platform', 'readRangeNatively');
      for (let stop = 0; stop < 2; stop++) {
        // The answer, far longer than the range, leaves the stand-in a while after the request,
        // while the page is too busy to take it; the stop comes before the page has seen it.
        const held = await control.addFault({
          target: 'bucket',
          method: 'GET',
          path: `vault/${edge.id}`,
          delayMs: 2000,
          extraBytes: 512 * 1024 * 1024,
          times: 1,
        });
        try {
          expect(
            await driver.evaluate<string>(
              `const { readRangeNatively } = await import(args[0]);
               const stop = new AbortController();
               const read = readRangeNatively(args[1], 0, 100, { signal: stop.signal, accept: () => true })
                 .then(() => 'answered', (e) => String(e));
               await new Promise((sent) => setTimeout(sent, 500));
               for (const busy = Date.now(); Date.now() - busy < 3500; );
               stop.abort();
               return await read;`,
              platform,
              url,
            ),
          ).toBe('Error: Request cancelled');
        } finally {
          await control.removeFault(held.id).catch(() => undefined);
        }
      }
      // A plain read of the storage gets its answer; the limit only catches a hang.
      expect(
        await driver.evaluate<string>(
          `const { readRangeNatively } = await import(args[0]);
           const limit = new AbortController();
           setTimeout(() => limit.abort(), 45000);
           return await readRangeNatively(args[1], 0, 100, { signal: limit.signal, accept: () => true })
             .then((r) => 'status ' + r.status, (e) => String(e));`,
          platform,
          url,
        ),
      ).toBe('status 206');
    });

  test('a folder is not downloaded, and a file deleted elsewhere answers 404 and reloads the folder', async () => {
    const driver = ctx.driver();
    const control = ctx.service().control;
    await clearToasts(driver);
    const since = await lastSeq(ctx.service());
    const folder = await driver.evaluate<{ icon: string | null }>(
      `const dl = await import(args[0]);
       const context = { displayMessage: () => {}, currentDirectory: () => ({ FolderId: '/' }), fetchUserFileList: () => {},
         downloadState: { setController: () => {}, setIsDownloading: () => {} } };
       await dl.downloadFile({ FileId: 'folder-7', Filename: 'Holidays', IsFolder: true, FileType: 'folder' }, null, context);
       return { icon: document.querySelector('#download-list [data-file-id="folder-7"] [data-status-icon]')?.dataset.statusIcon ?? null };`,
      chunkExporting(webDist(), 'transfers', 'downloadFile'),
    );
    expect(folder).toEqual({ icon: 'error' });
    await toast(driver, 'Folders cannot be downloaded — tap them to navigate inside.');
    expect((await control.requests({ since })).filter((r) => r.path.includes('folder-7'))).toEqual(
      [],
    );

    // Deleted from another device: the listing still shows it.
    const deleted = await driver.evaluate<number>(
      `const res = await fetch(args[0] + '/vault/files/delete', { method: 'POST', credentials: 'include',
         headers: { 'Content-Type': 'application/json', 'X-Client-Version': '0.5.0' }, body: JSON.stringify({ file_ids: [args[1]], mode: 'hard' }) });
       return res.status;`,
      serviceUrls.apiBase,
      gone.id,
    );
    expect(deleted).toBe(200);
    const before = await lastSeq(ctx.service());
    await itemMenu(driver, gone.name, 'Download');
    await toastStarting(driver, 'Download error: ');
    expect(await newestRowFinished(driver, gone.id)).toMatchObject({
      state: 'error',
      icon: 'error',
    });
    expect(await driver.evaluate<boolean>(`return !document.querySelector('dialog[open]');`)).toBe(
      true,
    );
    // The folder is listed again from the service, and the deleted file leaves it.
    await until('the folder to be listed again', async () =>
      (await control.requests({ since: before })).some(
        (r) => r.method === 'GET' && r.path.includes('/vault/folders/'),
      ),
    );
    await until('the deleted file to leave the list', () =>
      driver.evaluate<boolean>(`return !document.querySelector(args[0]);`, record(gone.name)),
    );
  });

  if (!ctx.offlineCopy) {
    test('outside the shell the item menu has no offline entries', async () => {
      const entries = await menuEntries(ctx.driver(), name);
      expect(entries).toContain('Download');
      expect(entries).not.toContain('Keep offline');
      expect(entries).not.toContain('Remove offline copy');
    });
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
  });

  test('a file of several chunks kept offline is pinned in pieces and reads back byte for byte', async () => {
    const driver = ctx.driver();
    await clearToasts(driver);
    await itemMenu(driver, big.name, 'Keep offline');
    await toast(driver, 'File kept offline.');
    // The toast seen may still be the earlier pin's (a toast stands inside the dialog on top, out
    // of the clearing's reach), so the copy itself is waited for: it appears whole, renamed into
    // place after its last piece.
    const copy = await until('the offline copy of the large file', () => ctx.offlineCopy!(big.id));
    expect(sha256(copy)).toBe(sha256(big.plain));
    // Served from the copy while the service gives no answer, the same bytes.
    const fault = await ctx.service().control.addFault({
      path: 'vault/files/*/download',
      drop: true,
    });
    try {
      expect(await fetchInPage(driver, big.id, big.name)).toEqual({
        sha: sha256(big.plain),
        name: big.name,
        keyed: false,
      });
    } finally {
      await ctx
        .service()
        .control.removeFault(fault.id)
        .catch(() => undefined);
    }
  });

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
  });
}
