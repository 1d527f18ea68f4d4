// The file manager's speed in Chromium against the local stand-in. Prints its figures; run:
// npm run bench.
// - The name search of one keystroke over 50 000 cached records (the application's own
//   `filterLocalFiles` and `sortFiles`, bundled from its source): the first keystroke of a
//   search (which prepares the candidates once), the keystrokes after it, and beside them a
//   plain substring filter over the same names in the same run. The goal is well inside one
//   frame (16 ms).
// - The same in the real page: 50 000 records put in its encrypted cache, then keystrokes typed
//   into the search field, each timed through the page's own handling, the results' tiles and a
//   layout of the list.
// - Opening a folder of 10 000 items: the time to the cached first page (the listing held back
//   by a delay switch) and to the server's first page (a forced reload, so no cache shows).
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { build } from 'rolldown';
import { afterAll, test } from 'vitest';
import { chunkExporting, openBrowser, serveDist, webDist } from '../lib/browser.ts';
import { signUpThroughPage } from '../lib/file-flows.ts';
import { chromiumDriver, waitFor } from '../lib/page-driver.ts';
import { serviceUrls, startLocalService } from '../lib/service.ts';

const RECORDS = 50_000;
const FOLDER_ITEMS = 10_000;
const OPEN_RUNS = 5;
const lines: string[] = [];
afterAll(() => console.log(`\nfile manager in Chromium\n${lines.join('\n')}\n`));

const stats = (samples: number[]) => {
  const sorted = [...samples].sort((a, b) => a - b);
  const at = (q: number) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))]!;
  return `median ${at(0.5).toFixed(2)} ms, p95 ${at(0.95).toFixed(2)} ms (${samples.length} runs)`;
};

async function searchBundle(): Promise<string> {
  const result = await build({
    input: resolve(import.meta.dirname, '../../web/src/files/search.ts'),
    write: false,
    output: { format: 'iife', name: 'qvnSearch' },
  });
  return `${result.output[0].code}\nwindow.qvnSearch = qvnSearch;`;
}

test('file manager figures', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'qvn-bench-'));
  const server = await serveDist(webDist());
  const service = await startLocalService({
    dbPath: join(dir, 'service.sqlite'),
    pageOrigins: [server.origin],
  });
  const browser = await openBrowser();
  try {
    const driver = chromiumDriver(browser.page, server.origin);
    await driver.load('/');
    await driver.evaluate(`(0, eval)(args[0]);`, await searchBundle());
    // The records of the search figures: names of eight words with numbers and six extensions,
    // made by JSON as records read from the cache are.
    const makeRecords = `const words = ['report', 'holiday', 'invoice', 'scan', 'draft', 'photo', 'budget', 'notes'];
       const exts = ['.pdf', '.jpg', '.txt', '.docx', '.mp3', '.zip'];
       const makeRecords = (count, tag) => JSON.parse(JSON.stringify(Array.from({ length: count }, (_, i) => ({
         FileId: tag + '-' + i, Filename: words[i % 8] + '-' + (i * 7919 % 100000) + exts[i % 6], IsFolder: i % 50 === 0,
         FileSize: 1000 + i, FileLocation: 'f' + (i % 300), UploadTimestamp: new Date(1.7e12 + i * 1000).toISOString(),
         encryptedFileKey: null, encryptedFileKeySalt: null, deletionStatus: 'active' }))));`;
    // Creates a folder through the service with its name sealed as the page seals it (args[0]:
    // the crypto module, args[1]: the service's address).
    const makeFolder = `const qc = await import(args[0]);
       const fek = await qc.requireFek();
       const hex = (b) => [...b].map((x) => x.toString(16).padStart(2, '0')).join('');
       const make = async (name, parent) => {
         const key = await qc.generateItemKey();
         const { sealed, iv } = await qc.encryptItemKey(fek, key);
         const res = await fetch(args[1] + '/vault/folders', { method: 'POST', credentials: 'include',
           headers: { 'Content-Type': 'application/json', 'X-Client-Version': '0.5.0' },
           body: JSON.stringify({ file_name_ciphertext: await qc.encryptString(name, key), parent_folder_id: parent,
             encrypted_file_key: hex(sealed), encrypted_file_key_salt: hex(iv) }) });
         if (!res.ok) throw new Error('seed ' + res.status);
         return (await res.json()).file_id;
       };`;
    const texts = [
      'r',
      're',
      'rep',
      'repo',
      'repor',
      'report',
      'h',
      'ho',
      'hol',
      '4',
      '42',
      'x',
      'sc',
      'scan-1',
      'b',
      'bu',
    ];
    const keystroke = await driver.evaluate<{ first: number[]; search: number[]; plain: number[] }>(
      `${makeRecords}
       const { filterLocalFiles, sortFiles } = window.qvnSearch;
       const prefs = { viewMode: 'grid', sortBy: 'modified', sortDir: 'desc', groupFoldersFirst: true };
       const texts = args[1];
       const first = [], search = [], plain = [];
       for (let run = 0; run < 8; run++) {
         const cached = makeRecords(args[0], 'run' + run);
         const names = cached.map((r) => r.Filename);
         let t = performance.now();
         sortFiles(filterLocalFiles(cached, [], texts[run % texts.length], {}), prefs);
         first.push(performance.now() - t);
         for (let round = 0; round < 3; round++) for (const text of texts) {
           t = performance.now();
           sortFiles(filterLocalFiles(cached, [], text, {}), prefs);
           search.push(performance.now() - t);
           t = performance.now();
           names.filter((n) => n.toLowerCase().includes(text));
           plain.push(performance.now() - t);
         }
       }
       return { first, search, plain };`,
      RECORDS,
      texts,
    );
    lines.push(
      `name search, first keystroke over ${RECORDS} cached records (candidates prepared): ${stats(keystroke.first)}`,
    );
    lines.push(
      `name search, one keystroke over ${RECORDS} cached records, results in display order: ${stats(keystroke.search)}`,
    );
    lines.push(
      `plain substring filter over the same names:                                   ${stats(keystroke.plain)}`,
    );

    const email = `bench-files-${Date.now().toString(36)}@example.test`;
    await signUpThroughPage(driver, email, 'Bench-Passw0rd-files', () =>
      service.control.lastCode(email),
    );
    await driver.load('/dashboard');
    await waitFor(driver, '[data-empty-state="vault"]', 30000);
    // The empty vault shows no search field; a folder makes it show.
    await driver.evaluate(
      `${makeFolder}\nawait make('Search here', '');`,
      chunkExporting(webDist(), 'crypto', 'requireFek'),
      serviceUrls.apiBase,
    );
    await driver.load('/dashboard');
    await waitFor(driver, '#user-file-list [data-record-name="Search here"]', 30000);
    // Into the cache this page life opened (a reload may open it under a fresh key).
    await driver.evaluate(
      `${makeRecords}
       const db = await import(args[0]);
       const records = makeRecords(args[1], 'page');
       for (let i = 0; i < records.length; i += 100) await db.cacheFolderFiles('bench-' + i, records.slice(i, i + 100), null);`,
      chunkExporting(webDist(), 'chat-db', 'cacheFolderFiles'),
      RECORDS,
    );
    const typed = await driver.evaluate<{ firstResults: number; keystrokes: number[] }>(
      `const input = document.querySelector('#search-input');
       const list = document.getElementById('user-file-list-container');
       const type = (text) => { input.value = text; input.dispatchEvent(new Event('input', { bubbles: true })); };
       const tiles = () => document.querySelectorAll('#user-file-list [data-file-id]').length;
       let t = performance.now();
       type('re');
       while (tiles() < 40) {
         await new Promise((r) => requestAnimationFrame(r));
         if (performance.now() - t > 60000) throw new Error('no results showed');
       }
       const firstResults = performance.now() - t;
       const keystrokes = [];
       for (let round = 0; round < 3; round++) for (const text of args[0]) {
         await new Promise((r) => requestAnimationFrame(r));
         t = performance.now();
         type(text);
         void list.scrollHeight;
         keystrokes.push(performance.now() - t);
       }
       type('');
       return { firstResults, keystrokes };`,
      texts,
    );
    lines.push(
      `in the page, from the first keystroke to its results (${RECORDS} cached records read and opened): ${typed.firstResults.toFixed(0)} ms`,
    );
    lines.push(
      `in the page, one keystroke through its handling, the results' tiles and a layout: ${stats(typed.keystrokes)}`,
    );
    await driver.evaluate(
      `const db = await import(args[0]); await db.clearFolderCache();`,
      chunkExporting(webDist(), 'chat-db', 'clearFolderCache'),
    );
    const folderId = await driver.evaluate<string>(
      `${makeFolder}
       const big = await make('Big folder', '');
       for (let i = 0; i < args[2]; i += 100) await Promise.all(Array.from({ length: 100 }, (_, k) => make('item-' + (i + k), big)));
       return big;`,
      chunkExporting(webDist(), 'crypto', 'requireFek'),
      serviceUrls.apiBase,
      FOLDER_ITEMS,
    );
    const open = (css: string) =>
      driver.evaluate<number>(
        `const t = performance.now();
         document.querySelector(args[0]).click();
         for (;;) {
           await new Promise((r) => requestAnimationFrame(r));
           if (!document.querySelector('[data-loading-block]') && document.querySelectorAll('#user-file-list [data-record-name^="item-"]').length >= 100) return performance.now() - t;
           if (performance.now() - t > 60000) throw new Error('folder did not show');
         }`,
        css,
      );
    const toHome = async () => {
      await driver.click('[data-nav="home"]');
      await waitFor(driver, '#user-file-list [data-record-name="Big folder"]');
    };
    await driver.load('/dashboard');
    await waitFor(driver, '#user-file-list [data-record-name="Big folder"]', 30000);
    const fromServer: number[] = [];
    const fromCache: number[] = [];
    await open('#user-file-list [data-record-name="Big folder"]');
    for (let i = 0; i < OPEN_RUNS; i++) {
      await waitFor(driver, '[data-nav="refresh"]');
      fromServer.push(await open('[data-nav="refresh"]'));
    }
    for (let i = 0; i < OPEN_RUNS; i++) {
      await toHome();
      // The listing is held back, so what shows first can only be the cache.
      const hold = await service.control.addFault({
        method: 'GET',
        path: `vault/folders/${folderId}`,
        delayMs: 3000,
        times: 1,
      });
      fromCache.push(await open('#user-file-list [data-record-name="Big folder"]'));
      while (
        !(await service.control.requests({ target: 'api' })).some(
          (r) => r.fault === hold.id && r.status === 200,
        )
      ) {
        await new Promise((r) => setTimeout(r, 100));
      }
    }
    lines.push(
      `open a folder of ${FOLDER_ITEMS} items, to the cached first page: ${stats(fromCache)}`,
    );
    lines.push(
      `open a folder of ${FOLDER_ITEMS} items, to the server's first page (100 names opened): ${stats(fromServer)}`,
    );
  } finally {
    await browser.close();
    await service.stop();
    await server.close();
    rmSync(dir, { recursive: true, force: true });
  }
}, 900_000);
