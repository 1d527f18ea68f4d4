// The file manager end to end against the local stand-in, written once for both engines: sign
// up, create folders, open one (history entry, back and forward), 250 items paged in by
// scrolling, the cached page while the listing fails, search and filters, rename, move, bin,
// restore and delete for good; names never reach the stand-in in the clear.
import { existsSync, readFileSync } from 'node:fs';
import { expect, test } from 'vitest';
import { chunkExporting, webDist } from './browser.ts';
import { fill, waitFor, waitForPath, type PageDriver } from './page-driver.ts';
import { serviceUrls, type LocalService, type LoggedRequest } from './service.ts';
import { dismissPasskeySuggestion } from './sign-in-steps.ts';

export interface FileFlowContext {
  service: () => LocalService;
  driver: () => PageDriver;
  dbPath: string;
}

const POLL = `const until = async (test, what, ms = 30000) => {
  const end = Date.now() + ms;
  for (;;) { const v = await test(); if (v) return v; if (Date.now() > end) throw new Error('timed out waiting for ' + what); await new Promise((r) => setTimeout(r, 25)); }
};`;

/** Waits until the expression (evaluated in the page, `args` at hand) is truthy; answers it. */
function until<T>(driver: PageDriver, expression: string, ...args: unknown[]): Promise<T> {
  return driver.evaluate<T>(
    `${POLL} return await until(() => (${expression}), ${JSON.stringify(expression)});`,
    ...args,
  );
}

const names = (driver: PageDriver) =>
  driver.evaluate<string[]>(
    `return [...document.querySelectorAll('#user-file-list [data-record-name]')].map((e) => e.dataset.recordName);`,
  );

const ROOT = ['Archive', 'Old Notes', 'Projects'];

const record = (name: string) => `#user-file-list [data-record-name="${name}"]`;

async function showsNames(driver: PageDriver, expected: string[]): Promise<void> {
  await until(
    driver,
    `JSON.stringify([...document.querySelectorAll('#user-file-list [data-record-name]')].map((e) => e.dataset.recordName).sort()) === args[0]`,
    JSON.stringify([...expected].sort()),
  ).catch(async (error) => {
    throw new Error(`${error} (shown: ${JSON.stringify(await names(driver))})`);
  });
}

/** Clicks the last element matching `css` (the newest of stacked dialogs). */
const clickLast = (driver: PageDriver, css: string) =>
  until(
    driver,
    `(() => { const all = document.querySelectorAll(args[0]); const e = all[all.length - 1]; if (!e || e.disabled) return false; e.click(); return true; })()`,
    css,
  );

async function itemMenu(driver: PageDriver, name: string, entry: string): Promise<void> {
  await waitFor(driver, `${record(name)} [data-more-actions]`);
  await driver.click(`${record(name)} [data-more-actions]`);
  await waitFor(driver, `dialog[open] [data-menu-entry="${entry}"]`);
  await driver.click(`dialog[open] [data-menu-entry="${entry}"]`);
}

async function confirmLast(driver: PageDriver): Promise<void> {
  await waitFor(driver, 'dialog.generic-dialog[open] .modal-action .btn-primary');
  await clickLast(driver, 'dialog.generic-dialog[open] .modal-action .btn-primary');
  await noDialogOpen(driver);
}

/** Until every dialog has closed, so nothing modal covers the page for the next click. */
const noDialogOpen = (driver: PageDriver) =>
  until(driver, `!document.querySelector('dialog[open]')`);

/** Answers the cookie banner when the page shows it: it lies over the bottom bar's buttons. */
export async function answerConsentBanner(driver: PageDriver): Promise<void> {
  if (
    !(await driver.evaluate<boolean>(`return !!document.querySelector('[data-consent-banner]');`))
  )
    return;
  await driver.click('[data-consent="reject"]');
  await until(driver, `!document.querySelector('[data-consent-banner]')`);
}

/** Fills in and sends the sign-up form, until the dialog asks for the mailed code. */
export async function sendSignUpForm(
  driver: PageDriver,
  email: string,
  password: string,
): Promise<void> {
  await driver.load('/signup');
  await waitFor(driver, '#signup-form');
  await fill(driver, '#signup-form input[name="email"]', email);
  await fill(driver, '#signup-form input[name="password"]', password);
  await fill(driver, '#signup-form input[name="confirm-password"]', password);
  await driver.click('#terms-checkbox');
  await driver.click('#signup-form button[type="submit"]');
  await waitFor(driver, '[data-testid="code-dialog"][open] [data-otp-input]');
}

/** Signs up through the page with the mailed code and the recovery-key dialog, to the dashboard. */
export async function signUpThroughPage(
  driver: PageDriver,
  email: string,
  password: string,
  code: () => Promise<string>,
): Promise<void> {
  await sendSignUpForm(driver, email, password);
  await fill(driver, '[data-otp-input] input', await code());
  await waitFor(driver, '[data-testid="recovery-key-dialog"][open]', 60000);
  await driver.click('[data-testid="recovery-key-saved"]');
  await driver.click('[data-testid="recovery-key-continue"]');
  await waitForPath(driver, '/dashboard');
  await dismissPasskeySuggestion(driver);
}

export function fileFlows(ctx: FileFlowContext): void {
  const email = `files-${Date.now().toString(36)}@example.test`;
  const password = 'Tr0ub4dor&3-files';
  let projectsId = '';
  let since = 0;
  const requests = async (filter: (r: LoggedRequest) => boolean) =>
    (await ctx.service().control.requests({ since, target: 'api' })).filter(filter);

  test('sign up and reach the empty vault', async () => {
    const driver = ctx.driver();
    await signUpThroughPage(driver, email, password, () => ctx.service().control.lastCode(email));
    // A fresh page life without the sign-up's query parameter; the keys stay in the vault.
    await driver.load('/dashboard');
    await waitFor(driver, '[data-empty-state="vault"]', 30000);
    // The empty vault shows its own screen alone.
    expect(
      await driver.evaluate<boolean>(
        `return !document.getElementById('search-input') && !document.getElementById('addnew_button');`,
      ),
    ).toBe(true);
  });

  test('create folders: the names travel sealed, the root as the empty text', async () => {
    const driver = ctx.driver();
    since = (await ctx.service().control.requests()).at(-1)?.seq ?? 0;
    await driver.click('[data-quick-action="empty_action_new_folder_title"]');
    await waitFor(driver, '#create-folder-dialog[open] input');
    await fill(driver, '#create-folder-dialog input', 'Projects');
    await driver.click('#create-folder-dialog .modal-action .btn-primary');
    await showsNames(driver, ['Projects']);
    await driver.click('#addnew_button');
    await waitFor(driver, '#addnew-menu #new_folder');
    await driver.click('#new_folder');
    await waitFor(driver, '#create-folder-dialog[open] input');
    await fill(driver, '#create-folder-dialog input', 'Archive');
    await driver.click('#create-folder-dialog .modal-action .btn-primary');
    await showsNames(driver, ['Archive', 'Projects']);
    await driver.click('#addnew_button');
    await waitFor(driver, '#addnew-menu #new_folder');
    await driver.click('#new_folder');
    await waitFor(driver, '#create-folder-dialog[open] input');
    await fill(driver, '#create-folder-dialog input', 'Old Notes');
    await driver.click('#create-folder-dialog .modal-action .btn-primary');
    await showsNames(driver, ['Archive', 'Old Notes', 'Projects']);

    const creates = await requests((r) => r.method === 'POST' && r.path.endsWith('/vault/folders'));
    expect(creates).toHaveLength(3);
    for (const { body } of creates) {
      const fields = body as Record<string, string>;
      expect(fields.parent_folder_id).toBe('');
      expect(fields.encrypted_file_key).toMatch(/^[0-9a-f]{96}$/);
      expect(fields.encrypted_file_key_salt).toMatch(/^[0-9a-f]{24}$/);
      expect(Buffer.from(fields.file_name_ciphertext!, 'base64').length).toBeGreaterThanOrEqual(28);
    }
    const listings = await requests(
      (r) => r.method === 'GET' && r.path.includes('/vault/folders/'),
    );
    expect(listings.some((r) => r.path.endsWith('/vault/folders/%2F'))).toBe(true);
  });

  test('open a folder: a history entry, then back and forward', async () => {
    const driver = ctx.driver();
    projectsId = await driver.evaluate<string>(
      `return document.querySelector(args[0]).dataset.fileId;`,
      record('Projects'),
    );
    await driver.click(record('Projects'));
    expect(await waitForPath(driver, `/dashboard?folder_id=${projectsId}`)).toBe(
      `/dashboard?folder_id=${projectsId}`,
    );
    await until(driver, `document.querySelector('[data-folder-name]')?.textContent === 'Projects'`);
    await waitFor(driver, '[data-empty-state="folder"]');
    await driver.evaluate(`history.back();`);
    await showsNames(driver, ROOT);
    expect(await driver.evaluate<string>(`return location.search;`)).toBe('');
    await driver.evaluate(`history.forward();`);
    await until(
      driver,
      `location.search === '?folder_id=' + args[0] && document.querySelector('[data-empty-state="folder"]')`,
      projectsId,
    );
  });

  test('250 items page in by scrolling; the cached page shows while the listing fails', async () => {
    const driver = ctx.driver();
    // Seeded the way the page makes folders: every name sealed under its own key.
    await driver.evaluate(
      `const qc = await import(args[0]);
       const fek = await qc.requireFek();
       const hex = (b) => [...b].map((x) => x.toString(16).padStart(2, '0')).join('');
       const make = async (i) => {
         const key = await qc.generateItemKey();
         const name = await qc.encryptString('item-' + String(i).padStart(3, '0'), key);
         const { sealed, iv } = await qc.encryptItemKey(fek, key);
         const res = await fetch(args[1] + '/vault/folders', { method: 'POST', credentials: 'include',
           headers: { 'Content-Type': 'application/json', 'X-Client-Version': '0.5.0' },
           body: JSON.stringify({ file_name_ciphertext: name, parent_folder_id: args[2], encrypted_file_key: hex(sealed), encrypted_file_key_salt: hex(iv) }) });
         if (!res.ok) throw new Error('seed ' + res.status);
       };
       for (let i = 0; i < 250; i += 25) await Promise.all(Array.from({ length: 25 }, (_, k) => make(i + k)));`,
      chunkExporting(webDist(), 'crypto', 'requireFek'),
      serviceUrls.apiBase,
      projectsId,
    );
    since = (await ctx.service().control.requests()).at(-1)?.seq ?? 0;
    await driver.click('[data-nav="refresh"]');
    await until(
      driver,
      `document.querySelectorAll('#user-file-list [data-record-name]').length === 100`,
    );
    // The next page fails once: the records stay, and "Retry loading more" asks for it again.
    const once = await ctx.service().control.addFault({
      method: 'GET',
      path: `vault/folders/${projectsId}`,
      status: 500,
      times: 1,
    });
    await until(
      driver,
      `(() => { const list = document.getElementById('user-file-list-container'); list.scrollTop = list.scrollHeight;
        return !!document.querySelector('[data-retry-more]'); })()`,
    );
    expect(
      await driver.evaluate<string>(
        `return document.querySelector('[data-retry-more]').textContent;`,
      ),
    ).toBe('Retry loading more');
    expect(
      await driver.evaluate<number>(
        `return document.querySelectorAll('#user-file-list [data-record-name]').length;`,
      ),
    ).toBe(100);
    // The cookie banner lies over the end of the list.
    await answerConsentBanner(driver);
    await driver.click('[data-retry-more]');
    const deadline = Date.now() + 60_000;
    for (let shown = 100; shown < 250;) {
      if (Date.now() > deadline)
        throw new Error(
          `paging stopped at ${shown}: ${await driver.evaluate(`return document.querySelector('[data-infinite-sentinel]')?.outerHTML;`)}`,
        );
      shown = await driver.evaluate<number>(
        `const list = document.getElementById('user-file-list-container'); list.scrollTop = list.scrollHeight;
         await new Promise((r) => setTimeout(r, 50));
         return document.querySelectorAll('#user-file-list [data-record-name]').length;`,
      );
    }
    await waitFor(driver, '[data-all-loaded]');
    expect(
      await driver.evaluate<number>(
        `return document.querySelectorAll('#user-file-list [data-record-name]').length;`,
      ),
    ).toBe(250);
    const pages = await requests(
      (r) => r.method === 'GET' && r.path.endsWith(`/vault/folders/${projectsId}`),
    );
    expect(
      pages.map((r) => [r.query.limit, r.query.cursor === undefined, r.fault === once.id]),
    ).toEqual([
      ['100', true, false],
      ['100', false, true],
      ['100', false, false],
      ['100', false, false],
    ]);
    // The failed page and the retried one asked for the same cursor.
    expect(pages[1]!.query.cursor).toBe(pages[2]!.query.cursor);

    // Scrolled down, the folder bar has hidden itself; back at the top it shows again.
    await driver.evaluate(
      `const list = document.getElementById('user-file-list-container'); list.scrollTop = 0; list.dispatchEvent(new Event('scroll'));`,
    );
    await until(
      driver,
      `document.querySelector('[data-folder-navigator="page"]').getBoundingClientRect().top >= document.getElementById('user-file-list-container').getBoundingClientRect().top`,
    );
    await driver.click('[data-nav="home"]');
    await showsNames(driver, ROOT);
    const fault = await ctx
      .service()
      .control.addFault({ method: 'GET', path: `vault/folders/${projectsId}`, status: 500 });
    try {
      await driver.click(record('Projects'));
      await until(
        driver,
        `document.querySelectorAll('#user-file-list [data-record-name]').length === 250`,
      );
      // Once the failed answer is back, the cached page still shows and no error block does.
      while ((await requests((r) => r.fault === fault.id)).length === 0)
        await new Promise((r) => setTimeout(r, 50));
      await until(driver, `!document.querySelector('[data-loading-block]')`);
      expect(
        await driver.evaluate<boolean>(`return !!document.querySelector('[data-load-error]');`),
      ).toBe(false);
      expect(
        await driver.evaluate<number>(
          `return document.querySelectorAll('#user-file-list [data-record-name]').length;`,
        ),
      ).toBe(250);
    } finally {
      await ctx
        .service()
        .control.removeFault(fault.id)
        .catch(() => {});
    }
  });

  test('search and filters narrow the view', async () => {
    const driver = ctx.driver();
    const searchSeen = async (count: number) => {
      while (
        (
          await requests(
            (r) => r.method === 'GET' && r.path.endsWith('/vault/search') && r.status === 200,
          )
        ).length < count
      ) {
        await new Promise((r) => setTimeout(r, 50));
      }
    };
    since = (await ctx.service().control.requests()).at(-1)?.seq ?? 0;
    await fill(driver, '#search-input', 'item-2');
    await waitFor(driver, '[data-search-results-label]');
    await until(
      driver,
      `document.querySelector(args[0]) && !document.querySelector(args[1])`,
      record('item-249'),
      record('item-100'),
    );
    await fill(driver, '#search-input', 'Archive');
    await showsNames(driver, ['Archive']);
    await fill(driver, '#search-input', '');
    await until(driver, `!document.querySelector('[data-search-results-label]')`);

    await driver.click('[data-filter-button="type"]');
    await waitFor(driver, '#file-filter-popover-type [data-filter-value="images"]');
    await driver.click('#file-filter-popover-type [data-filter-value="images"]');
    await searchSeen(1);
    await waitFor(driver, '#empty-drive');
    await driver.click('[data-chip="all"]');
    await driver.click('[data-filter-button="modified"]');
    await waitFor(driver, '#file-filter-popover-modified [data-filter-value="last-year"]');
    await driver.click('#file-filter-popover-modified [data-filter-value="last-year"]');
    await searchSeen(2);
    await waitFor(driver, '#empty-drive');
    await driver.click('[data-chip="modified"]');
    await driver.click('[data-filter-button="created"]');
    await waitFor(driver, '#file-filter-popover-created [data-filter-value="today"]');
    await driver.click('#file-filter-popover-created [data-filter-value="today"]');
    await searchSeen(3);
    // Results are drawn a batch at a time as the list's end comes into view: scroll to it until
    // every one of them shows.
    await until(
      driver,
      `(() => { const list = document.getElementById('user-file-list-container'); list.scrollTop = list.scrollHeight;
        return document.querySelectorAll('#user-file-list [data-record-name]').length === 253; })()`,
    );
    await driver.click('[data-chip="all"]');
    await until(driver, `!document.querySelector('[data-search-results-label]')`);

    const searches = await requests((r) => r.method === 'GET' && r.path.endsWith('/vault/search'));
    expect(searches.map((r) => Object.keys(r.query).sort().join(','))).toEqual([
      'type',
      'modified_after,modified_before',
      'created_after',
    ]);
    expect(searches[0]!.query.type).toBe('photo');
  });

  test('rename, move into another folder, bin, restore, delete for good', async () => {
    const driver = ctx.driver();
    await driver.click('[data-nav="home"]');
    await showsNames(driver, ROOT);
    since = (await ctx.service().control.requests()).at(-1)?.seq ?? 0;

    await itemMenu(driver, 'Archive', 'Rename');
    await waitFor(driver, '#rename-file-dialog[open] input');
    await fill(driver, '#rename-file-dialog input', 'Archive 2026');
    await driver.click('#rename-file-dialog .modal-action .btn-primary');
    await showsNames(driver, ['Archive 2026', 'Old Notes', 'Projects']);
    await noDialogOpen(driver);
    const [rename] = await requests((r) => r.method === 'PATCH');
    expect(Object.keys(rename!.body as object)).toEqual(['file_name_ciphertext']);

    await itemMenu(driver, 'Archive 2026', 'Move');
    await waitFor(driver, '#move-dialog[open] [data-move-target="Projects"]');
    await driver.click('#move-dialog [data-move-target="Projects"]');
    await until(
      driver,
      // Listed, so the dialog no longer changes its size under the click.
      `document.querySelector('#move-dialog [data-folder-name]')?.textContent === 'Projects' && !document.querySelector('#move-dialog [data-move-folders] .loading') && !document.querySelector('#move-dialog [data-move-here]').disabled`,
    );
    await driver.click('#move-dialog [data-move-here]');
    await showsNames(driver, ['Old Notes', 'Projects']);
    await noDialogOpen(driver);
    expect((await requests((r) => r.method === 'PATCH')).at(-1)!.body).toEqual({
      parent_folder_id: projectsId,
    });

    await itemMenu(driver, 'Old Notes', 'Delete');
    await confirmLast(driver);
    await showsNames(driver, ['Projects']);
    await driver.click('[data-filter-button="bin"]');
    expect(await waitForPath(driver, '/dashboard?folder_id=trash')).toBe(
      '/dashboard?folder_id=trash',
    );
    await showsNames(driver, ['Old Notes']);
    await itemMenu(driver, 'Old Notes', 'Restore');
    await waitFor(driver, '#empty-drive');
    await noDialogOpen(driver);
    await driver.click('[data-nav="home"]');
    await showsNames(driver, ['Old Notes', 'Projects']);

    await itemMenu(driver, 'Old Notes', 'Delete');
    await confirmLast(driver);
    await showsNames(driver, ['Projects']);
    await driver.click('[data-filter-button="bin"]');
    await showsNames(driver, ['Old Notes']);
    await itemMenu(driver, 'Old Notes', 'Delete permanently');
    await confirmLast(driver);
    await waitFor(driver, '#empty-drive');
    const deletes = await requests(
      (r) => r.method === 'POST' && r.path.endsWith('/vault/files/delete'),
    );
    expect(deletes.map((r) => (r.body as { mode: string }).mode)).toEqual(['soft', 'soft', 'hard']);
    expect(
      (await requests((r) => r.method === 'POST' && r.path.endsWith('/vault/files/restore')))
        .length,
    ).toBe(1);
  });

  test('the stand-in never holds a plain name', async () => {
    const all = await ctx.service().control.requests();
    const log = JSON.stringify(all);
    const files = [ctx.dbPath, `${ctx.dbPath}-wal`].filter(existsSync).map((f) => readFileSync(f));
    for (const name of ['Projects', 'Archive 2026', 'Old Notes', 'item-123']) {
      expect(log.includes(name)).toBe(false);
      for (const bytes of files) expect(bytes.includes(Buffer.from(name))).toBe(false);
    }
  });
}
