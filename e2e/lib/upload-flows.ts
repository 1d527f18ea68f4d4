// Uploads end to end against the local stand-in, written once for both engines: a small file in
// one request and a 25 MiB file in parts, listed in place; the stand-in's stored objects open to
// the originals with Node's own AES-GCM and never hold plaintext, and both download again through
// the page byte for byte; a part PUT that fails ends the
// upload (aborted on the server, nothing left to resume) and the user's next upload stores it;
// a paused one-request upload starts again from the beginning; an upload into a sub-folder; a
// multipart upload cut off mid-way (the client killed, or the page reloaded) continues from a
// re-picked file, offered by the file manager and the top bar, and stores only the missing parts;
// a multipart upload paused on its row resumes with its missing parts only; fresh part URLs
// refused (410: gone, or another status: kept); the resume dialog refusing a wrong file, resuming
// with the right one and discarding an upload; a hidden ETag aborting the upload only after the
// PUTs in flight ended; Stop on a pending row and stop-all; and the init failures of a batch. The
// steps that also run against an S3 bucket (s3-storage-flows.ts) take a layout that says where
// the storage's requests stand in the log.
//
// The operating system's file chooser cannot be driven from a test: the page's file inputs are
// handed the files instead (a click on a file input only records it).
import { expect, test } from 'vitest';
import { chunkExporting, webDist } from './browser.ts';
import { signUpThroughPage } from './file-flows.ts';
import { fill, waitFor, type PageDriver } from './page-driver.ts';
import { s3Bucket, type FaultSetting, type LocalService, type LoggedRequest } from './service.ts';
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

export interface GeneratedFile {
  name: string;
  seed: number;
  size: number;
  type?: string;
  lastModified?: number;
}

const MIB = 1 << 20;
export const BIG: GeneratedFile = {
  name: 'big.bin',
  seed: 7,
  size: 25 * MIB,
  lastModified: 1_700_000_000_000,
};

/** Where the storage's requests of an upload stand in the request log and the fault switches. */
export interface BucketLayout {
  /** The fault switch's place of every part PUT numbered `n`. */
  partFault(n: number): Pick<FaultSetting, 'path' | 'query'>;
  /** The upload and part number of a logged part PUT; null for any other request. */
  partOf(r: LoggedRequest): { uploadId: string; n: number } | null;
  /** Whether a logged request is the single upload's PUT. */
  isSinglePut(r: LoggedRequest): boolean;
}

/** The stand-in's own bucket: an upload's objects are "uploads/{id}/object" and ".../parts/{n}". */
export const localBucket: BucketLayout = {
  partFault: (n) => ({ path: `uploads/*/parts/${n}` }),
  partOf: (r) => {
    const m = /\/uploads\/([^/]+)\/parts\/(\d+)$/.exec(r.path);
    return r.method === 'PUT' && m ? { uploadId: m[1]!, n: Number(m[2]) } : null;
  },
  isSinglePut: (r) => r.method === 'PUT' && /\/uploads\/[^/]+\/object$/.test(r.path),
};

/** S3: every upload writes the file's key "vault/{id}", a part named by its query. */
export const s3BucketLayout: BucketLayout = {
  partFault: (n) => ({ path: `${s3Bucket}/vault/*`, query: { partNumber: String(n) } }),
  partOf: (r) => {
    const m = new RegExp(`^/${s3Bucket}/vault/([^/]+)$`).exec(r.path);
    return r.method === 'PUT' && m && r.query.uploadId && r.query.partNumber
      ? { uploadId: m[1]!, n: Number(r.query.partNumber) }
      : null;
  },
  isSinglePut: (r) =>
    r.method === 'PUT' &&
    new RegExp(`^/${s3Bucket}/vault/[^/]+$`).test(r.path) &&
    r.query.uploadId === undefined,
};

/**
 * Makes file inputs record a click instead of opening the chooser, and keeps the text of every
 * toast the page shows from then on (a toast leaves after a few seconds).
 */
const HOOK = `if (!window.__qvnInputs) {
  window.__qvnInputs = [];
  const click = HTMLInputElement.prototype.click;
  HTMLInputElement.prototype.click = function () { if (this.type === 'file') { window.__qvnInputs.push(this); return; } return click.call(this); };
}
if (!window.__qvnToasts) {
  window.__qvnToasts = [];
  new MutationObserver((changes) => {
    for (const change of changes)
      for (const node of change.addedNodes)
        if (node.nodeType === 1 && node.classList.contains('qvn-toast')) window.__qvnToasts.push(node.textContent);
  }).observe(document.body, { childList: true, subtree: true });
}`;

export async function hookPickers(driver: PageDriver): Promise<void> {
  await driver.evaluate(HOOK);
}

/** Hands the files to the file input that was clicked last, as the chooser would. */
export async function pick(driver: PageDriver, files: GeneratedFile[]): Promise<void> {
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

/** The toasts shown since the page was hooked, in order. */
const toastLog = (driver: PageDriver) => driver.evaluate<string[]>(`return window.__qvnToasts;`);

/** Waits until the toasts shown after the first `from` hold `texts`, in this order. */
async function toastsShown(driver: PageDriver, from: number, texts: string[]): Promise<void> {
  await until(`the toasts ${JSON.stringify(texts)}`, async () => {
    const shown = (await toastLog(driver)).slice(from);
    let at = 0;
    for (const text of shown) if (text === texts[at]) at += 1;
    return at === texts.length || { pending: JSON.stringify(shown) };
  });
}

/** Presses one of the buttons (pause, resume, stop) of the newest row of `name`. */
async function pressRow(driver: PageDriver, name: string, action: string): Promise<void> {
  await driver.click(`#upload-list [data-upload-name="${name}"] [data-row-action="${action}"]`);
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

const HIDDEN_ETAG =
  'Part upload succeeded but ETag header is hidden. Check the bucket CORS ExposeHeaders includes "ETag".';

/**
 * The steps of the upload flows, for either back end of the storage: `layout` says where its
 * requests stand in the request log and where a fault switch names a part.
 */
export function uploadSteps(ctx: UploadFlowContext, layout: BucketLayout) {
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

  return {
    api,
    bucket,
    completes,
    storedMatches,
    uploadIdOf,
    /** Signs up through the page and reaches the empty vault. */
    async signUp(email: string, password: string): Promise<void> {
      const driver = ctx.driver();
      await signUpThroughPage(driver, email, password, () => ctx.service().control.lastCode(email));
      await driver.load('/dashboard');
      await waitFor(driver, '[data-empty-state="vault"]', 30000);
    },
    /** A small file in one request and a 25 MiB file in parts: both list, and their stored objects open to the originals. */
    async smallAndBig(): Promise<void> {
      const driver = ctx.driver();
      await hookPickers(driver);
      await driver.click('[data-quick-action="empty_action_upload_title"]');
      const small: GeneratedFile = { name: 'notes.txt', seed: 3, size: 1000, type: 'text/plain' };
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
      const parts = await bucket((r) => layout.partOf(r) !== null && r.status === 200);
      expect(parts.map((r) => r.bodySize).sort((a, b) => a - b)).toEqual([
        5 * MIB + 28,
        10 * MIB + 28,
        10 * MIB + 28,
      ]);
      // The one-request PUT says what it sends; no presigned PUT carries a checksum of its own.
      const puts = await bucket((r) => r.method === 'PUT' && r.status === 200);
      expect(puts.filter(layout.isSinglePut).map((r) => r.contentType)).toEqual([
        'application/octet-stream',
      ]);
      expect(puts.flatMap((r) => Object.keys(r.query)).filter((k) => /checksum/i.test(k))).toEqual(
        [],
      );
      const multipartComplete = (await completes()).find((r) =>
        r.path.endsWith('/multipart/complete'),
      )!;
      expect(
        ((multipartComplete.body as Body).parts as { part_number: number }[]).map(
          (p) => p.part_number,
        ),
      ).toEqual([1, 2, 3]);

      await storedMatches(
        await uploadIdOf(driver, 'notes.txt'),
        seededBytes(small.seed, small.size),
      );
      await storedMatches(await uploadIdOf(driver, 'big.bin'), seededBytes(BIG.seed, BIG.size));
      // The preview-less rows end on the success mark.
      await waitFor(
        driver,
        '#upload-list [data-upload-name="notes.txt"] [data-status="check"], #upload-list [data-upload-name="notes.txt"] [data-success-animation]',
      );
    },
    /** The two files of smallAndBig download again through the page byte for byte. */
    async downloadBoth(): Promise<void> {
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
    },
    /**
     * With the storage's CORS rules hiding the ETag from the page, a multipart row ends with the
     * text that names the missing rule, and the upload is aborted on the server.
     */
    async hiddenEtag(): Promise<void> {
      const driver = ctx.driver();
      const control = ctx.service().control;
      await control.settings({ exposeEtag: false });
      try {
        const file: GeneratedFile = { ...BIG, name: 'hidden.bin', seed: 31 };
        await addNewUpload(driver);
        // The toast leaves after a few seconds, so it is read from the log the hook keeps.
        const from = (await toastLog(driver)).length;
        await pick(driver, [file]);
        await rowReaches(driver, 'hidden.bin', 'error');
        const id = await uploadIdOf(driver, 'hidden.bin');
        await toastsShown(driver, from, [HIDDEN_ETAG]);
        await until('the abort of the upload', async () =>
          (await api((r) => r.method === 'POST' && r.path.endsWith('/multipart/abort'))).some(
            (r) => (r.body as Body).upload_id === id,
          ),
        );
        // The parts did reach the storage: only their answer's header was out of the page's sight.
        expect(
          (await bucket((r) => r.status === 200 && layout.partOf(r)?.uploadId === id)).length,
        ).toBeGreaterThan(0);
      } finally {
        await control.settings({ exposeEtag: true });
      }
    },
    /** A multipart upload cut off mid-way continues after the restart from the re-picked file. */
    async cutOffAndResume(): Promise<void> {
      const control = ctx.service().control;
      let driver = ctx.driver();
      // Part 3 is held by the storage, so parts 1 and 2 are stored when the page is cut off.
      await control.addFault({
        target: 'bucket',
        method: 'PUT',
        ...layout.partFault(3),
        delayMs: 600_000,
      });
      const file: GeneratedFile = { ...BIG, name: 'cut.bin', seed: 21 };
      await addNewUpload(driver);
      await pick(driver, [file]);
      const id = await uploadIdOf(driver, 'cut.bin');
      await until(
        'two stored parts of the upload',
        async () =>
          (await control.requests({ target: 'bucket' })).filter(
            (r) => r.status === 200 && layout.partOf(r)?.uploadId === id,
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
      // The top bar offers the same: its button reads the count and opens the resume dialog.
      await until('the top bar to offer the resume', () =>
        driver.evaluate<boolean | { pending: string }>(
          `const b = document.getElementById('resume_uploads_button'); return b?.textContent.trim() === 'Resume (1)' || { pending: String(b?.textContent) };`,
        ),
      );
      await driver.click('#resume_uploads_button');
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
    },
  };
}

export function uploadFlows(ctx: UploadFlowContext): void {
  const email = `uploads-${Date.now().toString(36)}@example.test`;
  const password = 'Tr0ub4dor&3-uploads';
  const steps = uploadSteps(ctx, localBucket);
  const { api, bucket, completes, storedMatches, uploadIdOf } = steps;
  const layout = localBucket;

  test('sign up and reach the empty vault', () => steps.signUp(email, password));

  test(
    'a small file goes in one request and a 25 MiB file in parts; both list and their stored objects open to the originals',
    () => steps.smallAndBig(),
    300_000,
  );

  test('both download again through the page byte for byte', () => steps.downloadBoth());

  test('a part PUT that fails ends the upload, aborted on the server with nothing left to resume; the next upload stores it', async () => {
    const driver = ctx.driver();
    const control = ctx.service().control;
    const fault = await control.addFault({
      target: 'bucket',
      method: 'PUT',
      ...layout.partFault(2),
      status: 500,
      times: 1,
    });
    const again: GeneratedFile = { ...BIG, name: 'again.bin', seed: 11 };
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
    const file: GeneratedFile = { name: 'paused.txt', seed: 5, size: 4000, type: 'text/plain' };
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
  });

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
    const file: GeneratedFile = { name: 'inside.txt', seed: 9, size: 2048, type: 'text/plain' };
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
  });

  test(
    'a multipart upload cut off mid-way continues after the restart from the re-picked file, offered by the file manager and the top bar',
    () => steps.cutOffAndResume(),
    300_000,
  );

  const chatDb = () => chunkExporting(webDist(), 'chat-db', 'getChatDb');
  /** The resume record of an upload as the page holds it, or null. */
  const recordOf = (driver: PageDriver, id: string) =>
    driver.evaluate<{ state: string; completedParts: { partNumber: number }[] } | null>(
      `return (await (await import(args[0])).getChatDb().interruptedUploads.get(args[1])) ?? null;`,
      chatDb(),
      id,
    );
  const storedParts = async (driver: PageDriver, id: string) =>
    ((await recordOf(driver, id))?.completedParts ?? []).map((p) => p.partNumber).sort();
  const partPuts = async (id: string, since = 0) =>
    (await ctx.service().control.requests({ since, target: 'bucket' }))
      .filter(
        (r) => r.method === 'PUT' && r.status === 200 && r.path.includes(`/uploads/${id}/parts/`),
      )
      .map((r) => Number(r.path.split('/').pop()))
      .sort();
  const lastSeq = async () => (await ctx.service().control.requests()).at(-1)?.seq ?? 0;
  const resumeOffer = (driver: PageDriver) =>
    driver.evaluate<string | null>(
      `return document.getElementById('resume_uploads_button')?.textContent.trim() ?? null;`,
    );

  /**
   * Starts a multipart upload of `file` whose parts `held` the storage keeps waiting, waits for
   * the others to be stored, pauses it and lets the storage answer again: answers its id.
   */
  async function pausedWith(
    driver: PageDriver,
    file: GeneratedFile,
    held: number[],
  ): Promise<string> {
    const control = ctx.service().control;
    for (const n of held)
      await control.addFault({
        target: 'bucket',
        method: 'PUT',
        path: `uploads/*/parts/${n}`,
        delayMs: 600_000,
      });
    await addNewUpload(driver);
    await pick(driver, [file]);
    const id = await uploadIdOf(driver, file.name);
    const parts = Math.ceil(file.size / (10 * MIB));
    const stored = Array.from({ length: parts }, (_, i) => i + 1).filter((n) => !held.includes(n));
    await until(`parts ${stored.join(', ')} in the resume record`, async () => {
      const now = await storedParts(driver, id);
      return now.join() === stored.join() || { pending: now.join() };
    });
    await pressRow(driver, file.name, 'pause');
    await rowReaches(driver, file.name, 'paused');
    await control.clearFaults();
    expect(await recordOf(driver, id)).toMatchObject({ state: 'paused' });
    return id;
  }

  test('a multipart upload paused after 3 of its 5 parts resumes from its row with parts 4 and 5 only', async () => {
    const driver = ctx.driver();
    const file: GeneratedFile = {
      name: 'five.bin',
      seed: 41,
      size: 45 * MIB,
      lastModified: 1_700_000_100_000,
    };
    const id = await pausedWith(driver, file, [4, 5]);
    const since = await lastSeq();
    await pressRow(driver, 'five.bin', 'resume');
    await rowReaches(driver, 'five.bin', 'complete');
    const refresh = (
      await api((r) => r.method === 'POST' && r.path.endsWith('/multipart/refresh-urls'))
    ).at(-1)!;
    expect((refresh.body as Body).part_numbers).toEqual([4, 5]);
    expect(await partPuts(id, since)).toEqual([4, 5]);
    const complete = (await completes()).find((r) => (r.body as Body).upload_id === id)!;
    expect(
      ((complete.body as Body).parts as { part_number: number }[]).map((p) => p.part_number),
    ).toEqual([1, 2, 3, 4, 5]);
    await storedMatches(id, seededBytes(file.seed, file.size));
    expect(await recordOf(driver, id)).toBeNull();
  }, 300_000);

  test.each([
    {
      status: 410,
      texts: ['This upload has expired on the server; please start a new upload.', 'UPLOAD_GONE'],
      kept: false,
    },
    { status: 500, texts: ['Failed to refresh presigned URLs (HTTP 500)'], kept: true },
  ])(
    'a paused upload whose fresh URLs are answered $status ends in error on Resume; its record kept: $kept',
    async ({ status, texts, kept }) => {
      const driver = ctx.driver();
      const name = `refresh-${status}.bin`;
      const file: GeneratedFile = { ...BIG, name, seed: 50 + status };
      const id = await pausedWith(driver, file, [3]);
      await ctx.service().control.addFault({
        target: 'api',
        method: 'POST',
        path: 'vault/uploads/multipart/refresh-urls',
        status,
        times: 1,
      });
      const from = (await toastLog(driver)).length;
      await pressRow(driver, name, 'resume');
      await rowReaches(driver, name, 'error');
      await toastsShown(driver, from, texts);
      if (kept) {
        expect(await storedParts(driver, id)).toEqual([1, 2]);
        return;
      }
      expect(await recordOf(driver, id)).toBeNull();
      // Gone on the server: nothing to abort there, and nothing left to offer.
      expect(
        (await api((r) => r.method === 'POST' && r.path.endsWith('/multipart/abort'))).some(
          (r) => (r.body as Body).upload_id === id,
        ),
      ).toBe(false);
      await until('the top bar to stop offering a resume', async () => {
        const offer = await resumeOffer(driver);
        return offer === null || { pending: offer };
      });
    },
    300_000,
  );

  test('from the top bar the resume dialog refuses a re-picked file with other bytes and continues with the right one', async () => {
    // The upload left waiting by the refused fresh URLs above.
    const driver = ctx.driver();
    const file: GeneratedFile = { ...BIG, name: 'refresh-500.bin', seed: 550 };
    const id = await uploadIdOf(driver, file.name);
    await closeUploads(driver);
    await until('the top bar to offer one resume', async () => {
      const offer = await resumeOffer(driver);
      return offer === 'Resume (1)' || { pending: String(offer) };
    });
    await driver.click('#resume_uploads_button');
    await waitFor(
      driver,
      `#resume-uploads-dialog[open] [data-resume-entry="${id}"] [data-resume-pick]`,
    );
    expect(
      await driver.evaluate<string>(
        `return document.querySelector('#resume-uploads-dialog [data-resume-entry="' + args[0] + '"]').textContent;`,
        id,
      ),
    ).toContain('25 MB · 2/3 parts · 66%');
    const since = await lastSeq();
    const from = (await toastLog(driver)).length;
    await driver.click(`#resume-uploads-dialog [data-resume-entry="${id}"] [data-resume-pick]`);
    // The same name, size and time, other first bytes.
    await pick(driver, [{ ...file, seed: 551 }]);
    await toastsShown(driver, from, [
      "The selected file doesn't match this interrupted upload (different size or contents). Please pick the exact same file.",
    ]);
    await waitFor(
      driver,
      `#resume-uploads-dialog [data-resume-entry="${id}"] [data-resume-pick]:not([disabled])`,
    );
    expect(await partPuts(id, since)).toEqual([]);
    expect(await storedParts(driver, id)).toEqual([1, 2]);

    await driver.click(`#resume-uploads-dialog [data-resume-entry="${id}"] [data-resume-pick]`);
    await pick(driver, [file]);
    await until('the resume dialog to close', () =>
      driver.evaluate<boolean>(`return !document.querySelector('#resume-uploads-dialog[open]');`),
    );
    await rowReaches(driver, file.name, 'complete');
    expect(await partPuts(id, since)).toEqual([3]);
    await storedMatches(id, seededBytes(file.seed, file.size));
    await listed(driver, file.name);
  }, 300_000);

  test('Discard in the resume dialog aborts the upload on the server and forgets it', async () => {
    const driver = ctx.driver();
    const file: GeneratedFile = { ...BIG, name: 'discard.bin', seed: 61 };
    const id = await pausedWith(driver, file, [3]);
    await closeUploads(driver);
    await until('the top bar to offer one resume', async () => {
      const offer = await resumeOffer(driver);
      return offer === 'Resume (1)' || { pending: String(offer) };
    });
    await driver.click('#resume_uploads_button');
    const from = (await toastLog(driver)).length;
    await driver.click(
      `#resume-uploads-dialog[open] [data-resume-entry="${id}"] [data-resume-discard]`,
    );
    await until('the abort of the discarded upload', async () =>
      (await api((r) => r.method === 'POST' && r.path.endsWith('/multipart/abort'))).some(
        (r) => (r.body as Body).upload_id === id,
      ),
    );
    await toastsShown(driver, from, ['Discarded interrupted upload: discard.bin']);
    await until('the last entry to close the dialog', () =>
      driver.evaluate<boolean>(`return !document.querySelector('#resume-uploads-dialog[open]');`),
    );
    expect(await recordOf(driver, id)).toBeNull();
    await until('the top bar to stop offering a resume', async () => {
      const offer = await resumeOffer(driver);
      return offer === null || { pending: offer };
    });
  }, 300_000);

  test('after a part stored without a readable ETag the upload is aborted only once the PUTs in flight have ended', async () => {
    const driver = ctx.driver();
    const control = ctx.service().control;
    await control.settings({ exposeEtag: false });
    // The first part to arrive is still being stored when the others come back without their
    // ETag.
    const held = await control.addFault({
      target: 'bucket',
      method: 'PUT',
      path: 'uploads/*/parts/*',
      delayMs: 10_000,
      times: 1,
    });
    try {
      const file: GeneratedFile = { ...BIG, name: 'hidden-etag.bin', seed: 71 };
      await addNewUpload(driver);
      const from = (await toastLog(driver)).length;
      await pick(driver, [file]);
      await rowReaches(driver, file.name, 'error');
      const id = await uploadIdOf(driver, file.name);
      const hidden =
        'Part upload succeeded but ETag header is hidden. Check the bucket CORS ExposeHeaders includes "ETag".';
      await toastsShown(driver, from, [hidden, hidden]);
      const abort = await until('the abort of the upload', async () =>
        (await api((r) => r.method === 'POST' && r.path.endsWith('/multipart/abort'))).find(
          (r) => (r.body as Body).upload_id === id,
        ),
      );
      const puts = await bucket(
        (r) => r.method === 'PUT' && r.path.includes(`/uploads/${id}/parts/`),
      );
      expect(puts.some((r) => r.fault === held.id)).toBe(true);
      const lastEnd = Math.max(...puts.map((r) => Date.parse(r.at) + r.durationMs));
      expect(Date.parse(abort.at)).toBeGreaterThanOrEqual(lastEnd);
      expect(await recordOf(driver, id)).toBeNull();
    } finally {
      await control.settings({ exposeEtag: true });
      await control.clearFaults();
    }
  }, 300_000);

  test('Stop on a pending row cancels it unsent, and stop-all stops the running file and the rest', async () => {
    const driver = ctx.driver();
    const control = ctx.service().control;
    await control.addFault({
      target: 'bucket',
      method: 'PUT',
      path: 'uploads/*/object',
      delayMs: 600_000,
      times: 1,
    });
    const files: GeneratedFile[] = ['s1.txt', 's2.txt', 's3.txt'].map((name, i) => ({
      name,
      seed: 80 + i,
      size: 3000,
      type: 'text/plain',
    }));
    const inits = () => api((r) => r.method === 'POST' && r.path.endsWith('/vault/uploads'));
    const initsBefore = (await inits()).length;
    await addNewUpload(driver);
    const from = (await toastLog(driver)).length;
    await pick(driver, files);
    await uploadIdOf(driver, 's1.txt');
    await pressRow(driver, 's3.txt', 'stop');
    await rowReaches(driver, 's3.txt', 'cancelled');
    await driver.click('#stop_uploads');
    await rowReaches(driver, 's1.txt', 'cancelled');
    await rowReaches(driver, 's2.txt', 'cancelled');
    await toastsShown(driver, from, ['Upload aborted']);
    expect((await toastLog(driver)).slice(from)).toEqual(['Upload aborted']);
    expect((await inits()).length - initsBefore).toBe(1);
    await control.clearFaults();
  });

  test.each([
    {
      status: 507,
      body: { error: { code: 'quota_exceeded', message: 'Your storage is full.' } },
      texts: ['Your storage is full.', 'Upload init failed: 507'],
      fatal: true,
    },
    {
      status: 400,
      body: { error: 'Folder is not writable' },
      texts: ['Upload failed. Folder is not writable', 'Upload init failed: 400'],
      fatal: true,
    },
    { status: 404, body: {}, texts: ['Upload failed. ', 'Upload init failed: 404'], fatal: true },
    {
      status: 500,
      body: undefined,
      texts: ['Failed to upload first.txt. Status Code: 500', 'init status 500'],
      fatal: false,
    },
  ])(
    'an init answered $status fails the first of three files; fatal for the batch: $fatal',
    async ({ status, body, texts, fatal }) => {
      const driver = ctx.driver();
      const control = ctx.service().control;
      // Inside a folder, so that a failure fatal for the batch shows the root again.
      const folder = `batch-${status}`;
      await closeUploads(driver);
      await driver.click('#addnew_button');
      await driver.click('#addnew-menu #new_folder');
      await waitFor(driver, '#create-folder-dialog[open] input');
      await fill(driver, '#create-folder-dialog input', folder);
      await driver.click('#create-folder-dialog .modal-action .btn-primary');
      await driver.click(`#user-file-list [data-record-name="${folder}"]`);
      await waitFor(driver, '[data-empty-state="folder"]');
      await control.addFault({
        target: 'api',
        method: 'POST',
        path: 'vault/uploads',
        status,
        ...(body !== undefined ? { body } : {}),
        times: 1,
      });
      const files: GeneratedFile[] = ['first.txt', 'second.txt', 'third.txt'].map((name, i) => ({
        name,
        seed: status + i,
        size: 2000,
        type: 'text/plain',
      }));
      await addNewUpload(driver);
      const from = (await toastLog(driver)).length;
      await pick(driver, files);
      await rowReaches(driver, 'first.txt', 'error');
      await toastsShown(driver, from, texts);
      for (const other of ['second.txt', 'third.txt'])
        await rowReaches(driver, other, fatal ? 'cancelled' : 'complete');
      if (fatal) {
        await closeUploads(driver);
        await waitFor(driver, `#user-file-list [data-record-name="${folder}"]`);
      } else {
        await listed(driver, 'third.txt');
        await driver.load('/dashboard');
        await waitFor(driver, `#user-file-list [data-record-name="${folder}"]`, 60_000);
      }
    },
  );
}
