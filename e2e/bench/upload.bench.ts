// A 1 GiB file uploaded in parts from the real shell to the stand-in's bucket, beside one curl
// process PUTting the same sealed parts four in parallel to the same bucket in the same run (and
// beside one curl process per part, four at a time, the reference of earlier runs), with the web
// process's peak memory during the upload and the PUTs in flight on average; where the time
// goes, wall-clock and stage by stage, from the stand-in's own log of when each request arrived
// and how long it took (what the page did before the first part, the part PUTs and the workers'
// time between them, the complete request, which is the stand-in's own work, and the page's
// time after it), with sealing alone and curl's PUTs of the same parts for scale; and sealing a
// file beside the raw cipher in the same view.
// Prints its figures; run: npm run bench (needs QVN_CLIENT and a web build, under xvfb-run).
import { execFile } from 'node:child_process';
import {
  mkdtempSync,
  openSync,
  readdirSync,
  readFileSync,
  rmSync,
  writeFileSync,
  writeSync,
  closeSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { afterAll, beforeAll, test } from 'vitest';
import { chunkExporting, webDist } from '../lib/browser.ts';
import { killClientsOf, openClient, tempDataHome } from '../lib/client.ts';
import { signUpThroughPage } from '../lib/file-flows.ts';
import { shellDriver, waitFor } from '../lib/page-driver.ts';
import { seededBytes, SEALED_CHUNK } from '../lib/sealed-files.ts';
import {
  serviceUrls,
  startLocalService,
  type LocalService,
  type LoggedRequest,
} from '../lib/service.ts';
import { until } from '../lib/wait.ts';
import type { WebDriverSession } from '../lib/webdriver.ts';

const run = promisify(execFile);
const MIB = 1 << 20;
const SIZE = 1024 * MIB;
const rows: string[] = [];
const print = (...lines: string[]) => {
  rows.push(...lines);
  for (const line of lines) console.log(line);
};

const home = tempDataHome();
const work = mkdtempSync(join(tmpdir(), 'qvn-upload-bench-'));
let service: LocalService;
let session: WebDriverSession;

function webProcessRss(): number {
  // The web processes the client started: they inherit its data folder.
  let total = 0;
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      if (!readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('WebKitWebProcess')) continue;
      if (
        !readFileSync(`/proc/${pid}/environ`, 'utf8')
          .split('\0')
          .includes(`XDG_DATA_HOME=${home.path}`)
      )
        continue;
      total +=
        Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1] ?? 0) * 1024;
    } catch {
      // gone, or not ours
    }
  }
  return total;
}

beforeAll(async () => {
  service = await startLocalService();
  session = await openClient(home.path);
  await session.setScriptTimeout(600_000);
  const email = `bench-${Date.now().toString(36)}@example.test`;
  await signUpThroughPage(shellDriver(session), email, 'Tr0ub4dor&3-bench', () =>
    service.control.lastCode(email),
  );
  const fd = openSync(join(work, 'big.bin'), 'w');
  for (let at = 0; at < SIZE; at += 64 * MIB) writeSync(fd, seededBytes(at / MIB + 1, 64 * MIB));
  closeSync(fd);
}, 300_000);

afterAll(async () => {
  console.log(`\n${rows.join('\n')}\n`);
  await session?.close().catch(() => undefined);
  killClientsOf(home.path);
  await service?.stop();
  home.remove();
  rmSync(work, { recursive: true, force: true });
});

test('sealing beside the raw cipher, in the shell view', async () => {
  const url = chunkExporting(webDist(), 'crypto', 'encryptFile');
  // One measurement per call, so that no single call outlasts the driver's answer time.
  const once = (what: 'raw' | 'file') =>
    session.evaluate<number>(
      `const qc = await import(args[0]);
       const key = await qc.generateItemKey();
       const chunk = new Uint8Array(10485760);
       for (let at = 0; at < chunk.length; at += 65536) crypto.getRandomValues(chunk.subarray(at, at + 65536));
       const blob = new Blob(Array.from({ length: 10 }, () => chunk));
       const t = performance.now();
       if (args[1] === 'raw') {
         for (let i = 0; i < 10; i++) await crypto.subtle.encrypt({ name: 'AES-GCM', iv: crypto.getRandomValues(new Uint8Array(12)) }, key, chunk);
       } else {
         await qc.encryptFile(blob, key);
       }
       return 100 / ((performance.now() - t) / 1000);`,
      url,
      what,
    );
  const raw: number[] = [];
  const file: number[] = [];
  for (let round = 0; round < 3; round++) {
    raw.push(await once('raw'));
    file.push(await once('file'));
  }
  const median = (v: number[]) => [...v].sort((a, b) => a - b)[v.length >> 1]!;
  const r = { raw: median(raw), file: median(file) };
  print(
    `sealing in the shell view: encryptFile of 100 MiB ${r.file.toFixed(0)} MiB/s, crypto.subtle.encrypt of 10 MiB arrays ${r.raw.toFixed(0)} MiB/s (ratio ${(r.file / r.raw).toFixed(2)})`,
  );
}, 600_000);

test('a 1 GiB multipart upload beside curl', async () => {
  const driver = shellDriver(session);
  await driver.load('/dashboard');
  await waitFor(driver, '[data-empty-state="vault"]', 60_000);
  // The picker is emptied once it has handed over its files: keep the picked file for the
  // measurement of sealing alone below.
  await driver.evaluate(
    `document.addEventListener('change', (event) => { const files = event.target.files; if (files?.length) window.__pickedFile = files[0]; }, { capture: true, once: true });
     return true;`,
  );
  const before = webProcessRss();
  let peak = before;
  const sampler = setInterval(() => (peak = Math.max(peak, webProcessRss())), 100);
  const t0 = Date.now();
  await session.setInputFiles('[data-upload-picker]', [join(work, 'big.bin')]);
  await until(
    'the 1 GiB upload to complete',
    () =>
      driver.evaluate<boolean | { pending: string }>(
        `const row = document.querySelector('#upload-list [data-upload-name="big.bin"]');
         if (row?.dataset.state === 'complete') return true;
         return { pending: row ? row.dataset.state + ' at ' + (row.querySelector('[role="progressbar"]')?.dataset.percent ?? '-') + '%' : 'no row' };`,
      ),
    { ms: 1_200_000 },
  );
  const uploadMs = Date.now() - t0;
  clearInterval(sampler);
  const id = await driver.evaluate<string>(
    `return document.querySelector('#upload-list [data-upload-name="big.bin"]').dataset.finalFileId;`,
  );

  const log = await service.control.requests();
  const started = (r: LoggedRequest) => Date.parse(r.at);
  const ended = (r: LoggedRequest) => Date.parse(r.at) + r.durationMs;
  const partPuts = log
    .filter(
      (r) =>
        r.target === 'bucket' && r.method === 'PUT' && r.path.includes(`/uploads/${id}/parts/`),
    )
    .sort((a, b) => started(a) - started(b));
  const apiCall = (name: string) =>
    log.filter(
      (r) =>
        r.target === 'api' &&
        r.path.endsWith(`/vault/uploads/multipart/${name}`) &&
        started(r) >= t0,
    );
  const [init] = apiCall('init');
  const [complete] = apiCall('complete');
  if (!init || !complete || partPuts.length === 0)
    throw new Error('the upload left no init, part PUTs or complete in the log');
  const putsFrom = started(partPuts[0]!);
  const putsTo = Math.max(...partPuts.map(ended));
  const putMs = partPuts.reduce((a, r) => a + r.durationMs, 0);
  const workers = Math.min(4, partPuts.length);
  // Sealing alone: the same parts of the same picked file, four at a time, without PUTs.
  const crypto = chunkExporting(webDist(), 'crypto', 'encryptPart');
  // Started in the page and polled, so that no driver call has to outlast the sealing of 1 GiB.
  await driver.evaluate(
    `const qc = await import(args[0]);
     window.__sealing = null;
     (async () => {
       const file = window.__pickedFile;
       if (!file) throw new Error('the picked file was not kept');
       const key = await qc.generateItemKey();
       const count = qc.chunkCount(file.size);
       let next = 0;
       const t = performance.now();
       await Promise.all([0, 1, 2, 3].map(async () => { while (next < count) await qc.encryptPart(file, next++, key); }));
       return performance.now() - t;
     })().then((ms) => (window.__sealing = { ms }), (error) => (window.__sealing = { error: String(error) }));
     return true;`,
    crypto,
  );
  const sealing = await until(
    'sealing the parts alone',
    () => driver.evaluate<{ ms?: number; error?: string } | null>(`return window.__sealing;`),
    {
      ms: 1_200_000,
    },
  );
  if (sealing.error) throw new Error(`sealing the parts alone: ${sealing.error}`);
  const sealMs = sealing.ms!;

  // curl: the same sealed bytes, as the same parts, four at a time, to new uploads' URLs.
  const sealed = await service.control.object(`vault/${id}`);
  const count = Math.ceil(sealed.length / SEALED_CHUNK);
  for (let n = 0; n < count; n++)
    writeFileSync(
      join(work, `part-${n + 1}`),
      sealed.subarray(n * SEALED_CHUNK, (n + 1) * SEALED_CHUNK),
    );
  const client = chunkExporting(webDist(), 'client', 'apiFetch');
  // Each reference PUTs to a multipart upload of its own, opened by the page and aborted after.
  const reference = async (send: (urls: string[]) => Promise<void>) => {
    const opened = await driver.evaluate<{
      upload_id: string;
      temp_key: string;
      parts: Record<string, unknown>[];
    }>(
      `const { apiFetch } = await import(args[0]);
       const r = await apiFetch(args[1] + '/vault/uploads/multipart/init', { method: 'POST', json: { file_size: args[2], parent_folder_id: '', part_count: args[3] } });
       return await r.json();`,
      client,
      serviceUrls.apiBase,
      sealed.length,
      count,
    );
    const urls = opened.parts.map((p) => String(p.url ?? p.presignedUrl));
    const c0 = Date.now();
    await send(urls);
    const ms = Date.now() - c0;
    const puts = (await service.control.requests({ target: 'bucket' })).filter(
      (r) => r.method === 'PUT' && r.path.includes(`/uploads/${opened.upload_id}/parts/`),
    );
    const from = Math.min(...puts.map(started));
    const to = Math.max(...puts.map(ended));
    await driver.evaluate(
      `const { apiFetch } = await import(args[0]);
       await (await apiFetch(args[1] + '/vault/uploads/multipart/abort', { method: 'POST', json: { upload_id: args[2], temp_key: args[3] } })).text();`,
      client,
      serviceUrls.apiBase,
      opened.upload_id,
      opened.temp_key,
    );
    const putMs = puts.reduce((a, r) => a + r.durationMs, 0);
    return { ms, putMs, inFlight: putMs / (to - from) };
  };
  // One curl process per part, four at a time (the reference of earlier runs: it pays a process
  // start and a connection per part).
  const perPart = await reference(async (urls) => {
    let next = 0;
    await Promise.all(
      [0, 1, 2, 3].map(async () => {
        while (next < count) {
          const n = ++next;
          const { stdout } = await run('curl', [
            '-s',
            '-o',
            '/dev/null',
            '-w',
            '%{http_code}',
            '-X',
            'PUT',
            '--data-binary',
            `@${join(work, `part-${n}`)}`,
            urls[n - 1]!,
          ]);
          if (stdout !== '200') throw new Error(`curl part ${n}: ${stdout}`);
        }
      }),
    );
  });
  // One curl process with four PUTs in flight, each part streamed from its file as the client
  // streams its sealed Blob (no "Expect: 100-continue" round trip, which the page never makes).
  const oneProcess = await reference(async (urls) => {
    const config = join(work, 'curl-parts.conf');
    writeFileSync(
      config,
      urls
        .map(
          (url, i) =>
            `url = "${url}"\nupload-file = "${join(work, `part-${i + 1}`)}"\noutput = "/dev/null"\n`,
        )
        .join(''),
    );
    const { stdout } = await run(
      'curl',
      [
        '-sS',
        '--parallel',
        '--parallel-max',
        '4',
        '-H',
        'Expect:',
        '-w',
        '%{http_code}\n',
        '-K',
        config,
      ],
      { maxBuffer: 1 << 20 },
    );
    const codes = stdout.trim().split('\n');
    if (codes.length !== count || codes.some((c) => c !== '200'))
      throw new Error(`curl --parallel: ${stdout}`);
  });
  const curlMs = oneProcess.ms;

  const mibs = (bytes: number, ms: number) => (bytes / MIB / (ms / 1000)).toFixed(0);
  const secs = (ms: number) => `${(ms / 1000).toFixed(1).padStart(5)} s`;
  print(
    `1 GiB upload in the shell (${count} parts, 4 at a time): ${(uploadMs / 1000).toFixed(1)} s, ${mibs(SIZE, uploadMs)} MiB/s`,
    `one curl process PUTting the same sealed parts, 4 in parallel: ${(curlMs / 1000).toFixed(1)} s, ${mibs(sealed.length, curlMs)} MiB/s, on average ${oneProcess.inFlight.toFixed(2)} PUTs in flight (upload/curl time ratio ${(uploadMs / curlMs).toFixed(2)})`,
    `one curl process per part, 4 at a time (the earlier reference): ${(perPart.ms / 1000).toFixed(1)} s, ${mibs(sealed.length, perPart.ms)} MiB/s, on average ${perPart.inFlight.toFixed(2)} PUTs in flight (upload/curl time ratio ${(uploadMs / perPart.ms).toFixed(2)})`,
    `web process memory: ${(before / MIB).toFixed(0)} MiB before, peak ${(peak / MIB).toFixed(0)} MiB during the upload (+${((peak - before) / MIB).toFixed(0)} MiB)`,
    `where the time goes, wall-clock from picking the file (stand-in's request log):`,
    `  before the first part PUT      ${secs(putsFrom - t0)}  (the page: fingerprint, preview, keys; init through the bridge ${secs(init.durationMs)} of it in the stand-in; the resume record; the first sealing)`,
    `  the part PUTs, first to last   ${secs(putsTo - putsFrom)}  (${mibs(sealed.length, putsTo - putsFrom)} MiB/s; on average ${(putMs / (putsTo - putsFrom)).toFixed(2)} of ${workers} PUTs in flight)`,
    `    per worker: in PUTs ${secs(putMs / workers)} (the page sending, the stand-in reading and storing; one curl process's PUTs of the same parts ${secs(oneProcess.putMs / workers)}), between its PUTs ${secs(((putsTo - putsFrom) * workers - putMs) / workers)} (waiting for a sealed part, starting the request)`,
    `  last PUT to the complete       ${secs(started(complete) - putsTo)}  (the page: the last record, the request through the bridge)`,
    `  the complete request           ${secs(complete.durationMs)}  (the stand-in checking and assembling ${count} parts: its own work)`,
    `  the complete's answer to done  ${secs(uploadMs - (ended(complete) - t0))}  (the page: listing update, the record deleted, the row's mark; polled by this bench)`,
    `  sealing the same parts alone, 4 at a time: ${secs(sealMs)} (${mibs(SIZE, sealMs)} MiB/s)`,
  );
}, 1_500_000);
