// Uploads end to end against the local stand-in, written once for both engines: a small file in
// one request and a 25 MiB file in parts, listed in place; the stand-in's stored objects open to
// the originals with Node's own AES-GCM and never hold plaintext, and both download again through
// the page byte for byte; a part PUT that fails ends the
// upload (aborted on the server, nothing left to resume) and the user's next upload stores it;
// a paused one-request upload starts again from the beginning; an upload into a sub-folder; and
// a multipart upload cut off mid-way (the client killed, or the page reloaded) continues from a
// re-picked file and stores only the missing parts.
//
// The operating system's file chooser cannot be driven from a test: the page's file inputs are
// handed the files instead (a click on a file input only records it).
import { expect, test } from 'vitest';
import { chunkExporting, webDist } from './browser.ts';
import { signUpThroughPage } from './file-flows.ts';
import { fill, waitFor, type PageDriver } from './page-driver.ts';
import type { LocalService, LoggedRequest } from './service.ts';
import {
  holdsPlaintext,
  openSealedFile,
  SEEDED_BYTES_JS,
  seededBytes,
  sha256,
  unwrapItemKey,
} from './sealed-files.ts';
import { until } from './wait.ts';

export interface UploadFlowContext {
  service: () => LocalService;
  driver: () => PageDriver;
  /** Cuts the page off mid-way and brings it back over the same stored data (kill or reload). */
  restart: () => Promise<void>;
}

export interface FileSpec {
  name: string;
  seed: number;
  size: number;
  type?: string;
  lastModified?: number;
}

const MIB = 1 << 20;
const BIG: FileSpec = { name: 'big.bin', seed: 7, size: 25 * MIB, lastModified: 1_700_000_000_000 };

/** Makes file inputs record a click instead of opening the chooser. */
const HOOK = `if (!window.__qvnInputs) {
  window.__qvnInputs = [];
  const click = HTMLInputElement.prototype.click;
  HTMLInputElement.prototype.click = function () { if (this.type === 'file') { window.__qvnInputs.push(this); return; } return click.call(this); };
}`;

export async function hookPickers(driver: PageDriver): Promise<void> {
  await driver.evaluate(HOOK);
}

/** Hands the files to the file input that was clicked last, as the chooser would. */
export async function pick(driver: PageDriver, files: FileSpec[]): Promise<void> {
  await until(`a file input to be clicked`, () =>
    driver.evaluate<boolean>(`return (window.__qvnInputs || []).length > 0;`),
  );
  await driver.evaluate(
    `const bytes = ${SEEDED_BYTES_JS};
     const input = window.__qvnInputs.pop();
     const transfer = new DataTransfer();
     for (const f of args[0]) transfer.items.add(new File([bytes(f.seed, f.size)], f.name, { type: f.type || '', lastModified: f.lastModified || Date.now() }));
     input.files = transfer.files;
     input.dispatchEvent(new Event('change', { bubbles: true }));`,
    files,
  );
}

const rowState = (driver: PageDriver, name: string) =>
  driver.evaluate<string | null>(
    `const rows = [...document.querySelectorAll('#upload-list .upload-list-item')].filter((r) => r.dataset.uploadName === args[0]);
     return rows.length ? rows[0].dataset.state : null;`,
    name,
  );

export async function rowReaches(
  driver: PageDriver,
  name: string,
  state: string,
  ms = 120_000,
): Promise<void> {
  await until(
    `the upload row of ${name} to be ${state}`,
    async () => {
      const now = await rowState(driver, name);
      return now === state || { pending: `state ${now}` };
    },
    { ms },
  );
}

/** Closes the upload list when it is open, so it covers nothing for the next click. */
export async function closeUploads(driver: PageDriver): Promise<void> {
  if (await driver.evaluate<boolean>(`return !!document.querySelector('#upload-dialog[open]');`)) {
    await driver.click('#upload-dialog [aria-label="Close"]');
  }
  await until('the upload list to close', () =>
    driver.evaluate<boolean>(`return !document.querySelector('dialog[open]');`),
  );
}

/** Add New, then Upload (or the empty folder's own Upload files): the picker of the open folder. */
export async function addNewUpload(driver: PageDriver): Promise<void> {
  await closeUploads(driver);
  await hookPickers(driver);
  const entry = await until('an upload entry', () =>
    driver.evaluate<string>(
      `return document.getElementById('addnew_button') ? 'menu' : document.querySelector('[data-quick-action="empty_action_upload_title"]') ? 'empty' : '';`,
    ),
  );
  if (entry === 'empty') {
    await driver.click('[data-quick-action="empty_action_upload_title"]');
    return;
  }
  await driver.click('#addnew_button');
  await driver.click('#addnew-menu #upload_button');
}

const listed = (driver: PageDriver, name: string) =>
  waitFor(driver, `#user-file-list [data-record-name="${name}"]`, 60_000);

async function fek(driver: PageDriver): Promise<Buffer> {
  const vault = chunkExporting(webDist(), 'key-vault', 'loadFek');
  const hex = await driver.evaluate<string>(
    `const key = await (await import(args[0])).loadFek();
     return [...new Uint8Array(await crypto.subtle.exportKey('raw', key))].map((b) => b.toString(16).padStart(2, '0')).join('');`,
    vault,
  );
  return Buffer.from(hex, 'hex');
}

type Body = Record<string, unknown>;

export function uploadFlows(ctx: UploadFlowContext): void {
  const email = `uploads-${Date.now().toString(36)}@example.test`;
  const password = 'Tr0ub4dor&3-uploads';
  const api = async (filter: (r: LoggedRequest) => boolean) =>
    (await ctx.service().control.requests({ target: 'api' })).filter(filter);
  const bucket = async (filter: (r: LoggedRequest) => boolean) =>
    (await ctx.service().control.requests({ target: 'bucket' })).filter(filter);
  const completes = () =>
    api(
      (r) =>
        r.method === 'POST' &&
        r.status === 200 &&
        (r.path.endsWith('/multipart/complete') ||
          /\/vault\/uploads\/[^/]+\/complete$/.test(r.path)),
    );

  /** The stored object of the completed upload with `uploadId` opens to `plain` and hides it. */
  async function storedMatches(uploadId: string, plain: Buffer): Promise<void> {
    const complete = (await completes()).find((r) => (r.body as Body).upload_id === uploadId);
    expect(complete, `a complete request for ${uploadId}`).toBeDefined();
    const body = complete!.body as Body;
    const stored = await ctx.service().control.object(`vault/${uploadId}`);
    expect(holdsPlaintext(stored, plain)).toBe(false);
    const key = unwrapItemKey(
      await fek(ctx.driver()),
      String(body.encrypted_file_key),
      String(body.encrypted_file_key_salt),
    );
    expect(openSealedFile(key, stored).equals(plain)).toBe(true);
  }

  async function uploadIdOf(driver: PageDriver, name: string): Promise<string> {
    return until(`the upload id of ${name}`, () =>
      driver.evaluate<string>(
        `const row = [...document.querySelectorAll('#upload-list .upload-list-item')].find((r) => r.dataset.uploadName === args[0]);
         return row?.dataset.finalFileId || '';`,
        name,
      ),
    );
  }

  test('sign up and reach the empty vault', async () => {
    const driver = ctx.driver();
    await signUpThroughPage(driver, email, password, () => ctx.service().control.lastCode(email));
    await driver.load('/dashboard');
    await waitFor(driver, '[data-empty-state="vault"]', 30000);
  }, 180_000);

  test('a small file goes in one request and a 25 MiB file in parts; both list and their stored objects open to the originals', async () => {
    const driver = ctx.driver();
    await hookPickers(driver);
    await driver.click('[data-quick-action="empty_action_upload_title"]');
    const small: FileSpec = { name: 'notes.txt', seed: 3, size: 1000, type: 'text/plain' };
    await pick(driver, [small, BIG]);
    await rowReaches(driver, 'notes.txt', 'complete');
    await rowReaches(driver, 'big.bin', 'complete');
    await listed(driver, 'notes.txt');
    await listed(driver, 'big.bin');

    const inits = await api(
      (r) =>
        r.method === 'POST' &&
        (r.path.endsWith('/vault/uploads') || r.path.endsWith('/multipart/init')),
    );
    const single = inits.find((r) => r.path.endsWith('/vault/uploads'))!;
    expect(single.body).toEqual({ file_size: 1028, parent_folder_id: '' });
    const multi = inits.find((r) => r.path.endsWith('/multipart/init'))!;
    expect(multi.body).toEqual({
      file_size: 25 * MIB + 3 * 28,
      parent_folder_id: '',
      part_count: 3,
    });
    const parts = await bucket(
      (r) => r.method === 'PUT' && /\/parts\/\d+$/.test(r.path) && r.status === 200,
    );
    expect(parts.map((r) => r.bodySize).sort((a, b) => a - b)).toEqual([
      5 * MIB + 28,
      10 * MIB + 28,
      10 * MIB + 28,
    ]);
    const multipartComplete = (await completes()).find((r) =>
      r.path.endsWith('/multipart/complete'),
    )!;
    expect(
      ((multipartComplete.body as Body).parts as { part_number: number }[]).map(
        (p) => p.part_number,
      ),
    ).toEqual([1, 2, 3]);

    await storedMatches(await uploadIdOf(driver, 'notes.txt'), seededBytes(small.seed, small.size));
    await storedMatches(await uploadIdOf(driver, 'big.bin'), seededBytes(BIG.seed, BIG.size));
    // The preview-less rows end on the success mark.
    await waitFor(
      driver,
      '#upload-list [data-upload-name="notes.txt"] [data-status="check"], #upload-list [data-upload-name="notes.txt"] [data-success-animation]',
    );
  }, 300_000);

  test('both download again through the page byte for byte', async () => {
    const driver = ctx.driver();
    for (const [name, seed, size] of [
      ['notes.txt', 3, 1000],
      ['big.bin', BIG.seed, BIG.size],
    ] as const) {
      const fileId = await uploadIdOf(driver, name);
      // Started in the page and polled: on a loaded machine the fetch and opening of the large
      // file can outlast one driver call's answer time.
      await driver.evaluate(
        `const m = await import(args[0]);
         window.__opened = null;
         (async () => {
           const r = await m.fetchAndDecryptFile({ FileId: args[1], Filename: args[2] });
           const digest = await crypto.subtle.digest('SHA-256', await r.decryptedBlob.arrayBuffer());
           return { sha: [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, '0')).join(''), name: r.decryptedFilename };
         })().then((value) => (window.__opened = value), (e) => (window.__opened = { error: String(e) }));
         return true;`,
        chunkExporting(webDist(), 'download', 'fetchAndDecryptFile'),
        fileId,
        name,
      );
      const opened = await until(`${name} fetched and opened in the page`, () =>
        driver.evaluate<{ sha?: string; name?: string; error?: string } | null>(
          `return window.__opened;`,
        ),
      );
      expect(opened).toEqual({ sha: sha256(seededBytes(seed, size)), name });
    }
  }, 180_000);

  test('a part PUT that fails ends the upload, aborted on the server with nothing left to resume; the next upload stores it', async () => {
    const driver = ctx.driver();
    const control = ctx.service().control;
    const fault = await control.addFault({
      target: 'bucket',
      method: 'PUT',
      path: 'uploads/*/parts/2',
      status: 500,
      times: 1,
    });
    const again: FileSpec = { ...BIG, name: 'again.bin', seed: 11 };
    await addNewUpload(driver);
    await pick(driver, [again]);
    await rowReaches(driver, 'again.bin', 'error');
    const failedId = await uploadIdOf(driver, 'again.bin');
    await until('the abort of the failed upload', async () =>
      (await api((r) => r.method === 'POST' && r.path.endsWith('/multipart/abort'))).some(
        (r) => (r.body as Body).upload_id === failedId,
      ),
    );
    expect((await control.requests({ target: 'bucket' })).some((r) => r.fault === fault.id)).toBe(
      true,
    );
    expect(
      await driver.evaluate<number>(
        `return (await (await import(args[0])).getChatDb().interruptedUploads.count());`,
        chunkExporting(webDist(), 'chat-db', 'getChatDb'),
      ),
    ).toBe(0);

    await addNewUpload(driver);
    await pick(driver, [again]);
    await until('a second row of again.bin to complete', () =>
      driver.evaluate<boolean>(
        `return [...document.querySelectorAll('#upload-list [data-upload-name="again.bin"]')].some((r) => r.dataset.state === 'complete');`,
      ),
    );
    const storedId = await driver.evaluate<string>(
      `return [...document.querySelectorAll('#upload-list [data-upload-name="again.bin"]')].find((r) => r.dataset.state === 'complete').dataset.finalFileId;`,
    );
    await storedMatches(storedId, seededBytes(again.seed, again.size));
    await listed(driver, 'again.bin');
  }, 300_000);

  test('a paused one-request upload starts again from the beginning on Resume', async () => {
    const driver = ctx.driver();
    const control = ctx.service().control;
    // The storage holds the first PUT long enough for the pause to meet it in flight.
    await control.addFault({
      target: 'bucket',
      method: 'PUT',
      path: 'uploads/*/object',
      delayMs: 60_000,
      times: 1,
    });
    const file: FileSpec = { name: 'paused.txt', seed: 5, size: 4000, type: 'text/plain' };
    await addNewUpload(driver);
    await pick(driver, [file]);
    const firstId = await uploadIdOf(driver, 'paused.txt');
    await driver.click('#upload-list [data-upload-name="paused.txt"] [data-row-action="pause"]');
    await rowReaches(driver, 'paused.txt', 'paused');
    await driver.click('#upload-list [data-upload-name="paused.txt"] [data-row-action="resume"]');
    await rowReaches(driver, 'paused.txt', 'complete');
    const secondId = await uploadIdOf(driver, 'paused.txt');
    expect(secondId).not.toBe(firstId);
    await storedMatches(secondId, seededBytes(file.seed, file.size));
    await listed(driver, 'paused.txt');
    expect(
      await driver.evaluate<number>(
        `return document.querySelectorAll('#user-file-list [data-record-name="paused.txt"]').length;`,
      ),
    ).toBe(1);
  }, 180_000);

  test('an upload into a sub-folder lands there', async () => {
    const driver = ctx.driver();
    await closeUploads(driver);
    await driver.click('#addnew_button');
    await driver.click('#addnew-menu #new_folder');
    await waitFor(driver, '#create-folder-dialog[open] input');
    await fill(driver, '#create-folder-dialog input', 'Inbox');
    await driver.click('#create-folder-dialog .modal-action .btn-primary');
    await until('no dialog open', () =>
      driver.evaluate<boolean>(`return !document.querySelector('dialog[open]');`),
    );
    const folderId = await until('the Inbox folder', () =>
      driver.evaluate<string>(
        `return document.querySelector('#user-file-list [data-record-name="Inbox"]')?.dataset.fileId || '';`,
      ),
    );
    await driver.click('#user-file-list [data-record-name="Inbox"]');
    await waitFor(driver, '[data-empty-state="folder"]');
    await closeUploads(driver);
    await hookPickers(driver);
    await driver.click('[data-quick-action="empty_action_upload_title"]');
    const file: FileSpec = { name: 'inside.txt', seed: 9, size: 2048, type: 'text/plain' };
    await pick(driver, [file]);
    await rowReaches(driver, 'inside.txt', 'complete');
    await listed(driver, 'inside.txt');
    const id = await uploadIdOf(driver, 'inside.txt');
    const init = (await api((r) => r.method === 'POST' && r.path.endsWith('/vault/uploads'))).at(
      -1,
    )!;
    expect((init.body as Body).parent_folder_id).toBe(folderId);
    const complete = (await completes()).find((r) => (r.body as Body).upload_id === id)!;
    expect((complete.body as Body).parent_folder_id).toBe(folderId);
    await storedMatches(id, seededBytes(file.seed, file.size));
    await driver.load('/dashboard');
  }, 180_000);

  test('a multipart upload cut off mid-way continues after the restart from the re-picked file', async () => {
    const control = ctx.service().control;
    let driver = ctx.driver();
    // Part 3 is held by the storage, so parts 1 and 2 are stored when the page is cut off.
    await control.addFault({
      target: 'bucket',
      method: 'PUT',
      path: 'uploads/*/parts/3',
      delayMs: 600_000,
    });
    const file: FileSpec = { ...BIG, name: 'cut.bin', seed: 21 };
    await addNewUpload(driver);
    await pick(driver, [file]);
    const id = await uploadIdOf(driver, 'cut.bin');
    await until(
      'two stored parts of the upload',
      async () =>
        (await control.requests({ target: 'bucket' })).filter(
          (r) => r.method === 'PUT' && r.status === 200 && r.path.includes(`/uploads/${id}/parts/`),
        ).length >= 2,
    );
    const chatDb = chunkExporting(webDist(), 'chat-db', 'getChatDb');
    await until('the two parts in the resume record', () =>
      driver.evaluate<boolean>(
        `const r = await (await import(args[0])).getChatDb().interruptedUploads.get(args[1]); return !!r && r.completedParts.length >= 2;`,
        chatDb,
        id,
      ),
    );
    await ctx.restart();
    await control.clearFaults();
    driver = ctx.driver();
    await driver.load('/dashboard');
    await hookPickers(driver);
    await waitFor(driver, '.qvn-action-toast', 60_000);
    expect(
      await driver.evaluate<string>(
        `return document.querySelector('.qvn-action-toast span').textContent;`,
      ),
    ).toBe('1 interrupted upload can be resumed');
    expect(
      await driver.evaluate<string>(
        `return document.querySelector('#open_upload_dialog .fab-label').textContent;`,
      ),
    ).toBe('Resume (1)');
    await driver.click('.qvn-action-toast .btn');
    await waitFor(driver, '#resume-uploads-dialog[open] [data-resume-pick]');
    await driver.click('#resume-uploads-dialog [data-resume-pick]');
    await pick(driver, [file]);
    await rowReaches(driver, 'cut.bin', 'complete');
    await listed(driver, 'cut.bin');
    const refresh = (
      await api((r) => r.method === 'POST' && r.path.endsWith('/multipart/refresh-urls'))
    ).at(-1)!;
    expect((refresh.body as Body).part_numbers).toEqual([3]);
    await storedMatches(id, seededBytes(file.seed, file.size));
    expect(
      await driver.evaluate<number>(
        `return (await (await import(args[0])).getChatDb().interruptedUploads.count());`,
        chatDb,
      ),
    ).toBe(0);
  }, 300_000);
}
