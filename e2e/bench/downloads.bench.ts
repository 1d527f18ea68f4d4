// Opening and downloading sealed files. First decryptFile of 100 MiB beside the raw
// crypto.subtle.decrypt rate of a 10 MiB array, side by side in the same view (the shell's web
// view and Chromium). Then sealed files of 256 MiB, 1 GiB and 2 GiB (as free memory allows)
// downloaded inside the shell as the file manager does, streamed: read as they arrive, opened
// chunk by chunk and written to the file the save dialog named, three times, beside the median
// of three curl GETs of the same object from the same bucket in the same run (the first download
// is told apart: after a pause it is the slowest); with the peak growth of the
// web process and of the network process during the download, and each stage alone over the
// same number of bytes (the storage read as the download reads it, the opening, the writes),
// which tells where the time goes.
// Prints its figures; run: npm run bench (needs QVN_CLIENT and a web build, under xvfb-run,
// inside a private network namespace).
import { execFileSync } from 'node:child_process';
import { createCipheriv, createHash, pbkdf2Sync, randomBytes } from 'node:crypto';
import {
  createReadStream,
  mkdtempSync,
  readdirSync,
  readFileSync,
  readlinkSync,
  rmSync,
  writeFileSync,
} from 'node:fs';
import { request } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, test } from 'vitest';
import { chunkExporting, openBrowser, serveDist, webDist } from '../lib/browser.ts';
import { killClientsOf } from '../lib/client.ts';
import { signUpThroughPage } from '../lib/file-flows.ts';
import { shellDriver } from '../lib/page-driver.ts';
import { asExpression } from '../lib/page-checks.ts';
import { openPluginClient, pluginHome } from '../lib/plugin-client.ts';
import {
  clientProcessOf,
  statFields,
  threadTimes,
  type ThreadTimes,
} from '../lib/process-memory.ts';
import { CHUNK, SEALED_CHUNK, pageFek, seededBytes } from '../lib/sealed-files.ts';
import { serviceDir, serviceUrls, startLocalService } from '../lib/service.ts';
import { until } from '../lib/wait.ts';

const MIB = 1024 * 1024;
const OPEN_SIZE = 100 * MIB;
const RUNS = 3;
// QVN_BENCH_S3=1 keeps the stored files on s3rver, an S3 implementation of its own, instead of
// the stand-in's database: the client and curl then read the same object from that server,
// through the stand-in's thin bucket front as every stored file there is.
const ON_S3 = process.env.QVN_BENCH_S3 === '1';
const rows: string[] = [];
const median = (values: number[]) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 === 1 ? sorted[middle]! : (sorted[middle - 1]! + sorted[middle]!) / 2;
};
const rate = (bytes: number, ms: number) => (bytes / MIB / (ms / 1000)).toFixed(0);

afterAll(() => console.log(`\n${rows.join('\n')}\n`));

// One round in the page: the raw cipher over ten 10 MiB arrays, then decryptFile of the same
// 100 MiB sealed as a file, from a Blob (the download's form) and from an ArrayBuffer.
const openRound = (moduleUrl: string) => `
  const qc = await import(${JSON.stringify(moduleUrl)});
  const chunk = new Uint8Array(10 * 1024 * 1024);
  for (let at = 0; at < chunk.length; at += 65536) crypto.getRandomValues(chunk.subarray(at, at + 65536));
  const key = await qc.generateItemKey();
  const iv = crypto.getRandomValues(new Uint8Array(12));
  const sealedChunk = await crypto.subtle.encrypt({ name: 'AES-GCM', iv }, key, chunk);
  const t0 = performance.now();
  for (let i = 0; i < 10; i++) await crypto.subtle.decrypt({ name: 'AES-GCM', iv }, key, sealedChunk);
  const t1 = performance.now();
  const sealed = await qc.encryptFile(new Blob(Array.from({ length: 10 }, () => chunk)), key);
  const t2 = performance.now();
  const fromBlob = await qc.decryptFile(sealed, key);
  const t3 = performance.now();
  const buffer = await sealed.arrayBuffer();
  const t4 = performance.now();
  const fromBuffer = await qc.decryptFile(buffer, key);
  const t5 = performance.now();
  const chunks = await qc.openFileChunks(buffer, key);
  const t6 = performance.now();
  if (fromBlob.size !== ${OPEN_SIZE} || fromBuffer.size !== ${OPEN_SIZE} || chunks.length !== 10) throw new Error('sizes differ');
  return { rawMs: t1 - t0, blobMs: t3 - t2, bufferMs: t5 - t4, chunksMs: t6 - t5 };
`;
type OpenRound = { rawMs: number; blobMs: number; bufferMs: number; chunksMs: number };

function reportOpen(engine: string, rounds: OpenRound[]): void {
  const raw = median(rounds.map((r) => r.rawMs));
  const blob = median(rounds.map((r) => r.blobMs));
  const buffer = median(rounds.map((r) => r.bufferMs));
  const chunks = median(rounds.map((r) => r.chunksMs));
  const figure = (label: string, ms: number) =>
    `${label} ${rate(OPEN_SIZE, ms).padStart(5)} MiB/s (${(raw / ms).toFixed(2)}x raw)`;
  rows.push(
    `${engine.padEnd(27)} raw decrypt ${rate(OPEN_SIZE, raw).padStart(5)} MiB/s   ${figure('decryptFile(Blob)', blob)}   ` +
      `${figure('decryptFile(ArrayBuffer)', buffer)}   ${figure('openFileChunks(ArrayBuffer), the download path', chunks)}`,
  );
}

/** A process of the client's web view (WebKitWebProcess, WebKitNetworkProcess) by its data folder. */
function webProcessOf(dataHome: string, comm = 'WebKitWebProces'): number {
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      const env = readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0');
      const name = readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
      if (name.startsWith(comm) && env.includes(`XDG_DATA_HOME=${dataHome}`)) return Number(pid);
    } catch {
      // gone, or not ours
    }
  }
  throw new Error('no web process found');
}

/**
 * Stores a sealed file of `size` plain bytes under the account from here, sealed and PUT chunk by
 * chunk as the parts of a multipart upload, with a session of its own: the test process never
 * holds the file, and the stand-in assembles it from its parts inside its database. The plain
 * bytes are seeded per chunk, so the saved file is checked against a digest made on the way.
 */
async function storeLargeSealedFile(
  email: string,
  password: string,
  fek: Buffer,
  size: number,
): Promise<{ fileId: string; sha: string; sealedSize: number }> {
  const api = serviceUrls.apiBase;
  let cookie = '';
  // A fresh connection for every call: a long run of PUTs idles a kept-alive API connection past
  // the server's keep-alive time, and a request sent on it as it closes is lost.
  const post = (path: string, body: unknown) =>
    new Promise<Record<string, unknown>>((resolve, reject) => {
      const text = JSON.stringify(body);
      const req = request(
        `${api}/${path}`,
        {
          method: 'POST',
          agent: false,
          headers: {
            'Content-Type': 'application/json',
            'Content-Length': Buffer.byteLength(text),
            'X-Client-Version': '0.5.0',
            ...(cookie ? { Cookie: cookie } : {}),
          },
        },
        (res) => {
          const setCookie = res.headers['set-cookie']?.[0];
          if (setCookie) cookie = setCookie.split(';')[0]!;
          const pieces: Buffer[] = [];
          res.on('data', (piece: Buffer) => pieces.push(piece));
          res.on('end', () => {
            const answer = JSON.parse(Buffer.concat(pieces).toString() || '{}') as Record<
              string,
              unknown
            >;
            if ((res.statusCode ?? 0) >= 400)
              reject(new Error(`${path}: ${res.statusCode} ${JSON.stringify(answer)}`));
            else resolve(answer);
          });
        },
      );
      req.on('error', reject);
      req.end(text);
    });
  const { public_salt: salt } = (await post('auth/pre-auth', { email })) as { public_salt: string };
  const authKey = pbkdf2Sync(password, Buffer.from(salt, 'hex'), 200_000, 32, 'sha256').toString(
    'hex',
  );
  await post('auth/login', { email, auth_key: authKey });
  const itemKey = randomBytes(32);
  const seal = (bytes: Uint8Array, key: Buffer, iv = randomBytes(12)) => {
    const cipher = createCipheriv('aes-256-gcm', key, iv);
    return Buffer.concat([iv, cipher.update(bytes), cipher.final(), cipher.getAuthTag()]);
  };
  const count = Math.ceil(size / CHUNK);
  const sealedSize = size + 28 * count;
  const init = (await post('vault/uploads/multipart/init', {
    file_size: sealedSize,
    part_count: count,
    parent_folder_id: '',
  })) as { upload_id: string; temp_key: string; parts: unknown[] };
  const digest = createHash('sha256');
  const etags: { part_number: number; etag: string }[] = [];
  // The stand-in spells its answers in one of the service's forms, chosen per account.
  const parts = (init.parts as Record<string, unknown>[]).map((p) => ({
    part_number: Number(p.part_number ?? p.partNumber),
    url: String(p.url ?? p.presignedUrl),
  }));
  for (const part of parts) {
    const index = part.part_number - 1;
    const plain = seededBytes(1000 + index, Math.min(CHUNK, size - index * CHUNK));
    digest.update(plain);
    const sealed = seal(plain, itemKey);
    const put = await fetch(part.url, {
      method: 'PUT',
      body: new Uint8Array(sealed.buffer, sealed.byteOffset, sealed.length),
    });
    if (put.status !== 200)
      throw new Error(`storage PUT of part ${part.part_number}: ${put.status}`);
    etags.push({
      part_number: part.part_number,
      etag: put.headers.get('etag')!.replaceAll('"', ''),
    });
  }
  const wrapIv = randomBytes(12);
  const wrap = seal(itemKey, fek, wrapIv);
  const done = (await post('vault/uploads/multipart/complete', {
    upload_id: init.upload_id,
    temp_key: init.temp_key,
    parts: etags,
    file_name_ciphertext: seal(Buffer.from('big.bin'), itemKey).toString('base64'),
    file_size: sealedSize,
    file_type: 'document',
    parent_folder_id: '',
    encrypted_file_key: wrap.subarray(12).toString('hex'),
    encrypted_file_key_salt: wrapIv.toString('hex'),
  })) as { file_id?: string };
  return { fileId: done.file_id ?? init.upload_id, sha: digest.digest('hex'), sealedSize };
}

/** SHA-256 of a file on disk, read in pieces. */
async function fileSha(path: string): Promise<string> {
  const digest = createHash('sha256');
  for await (const piece of createReadStream(path, { highWaterMark: 8 * MIB }))
    digest.update(piece);
  return digest.digest('hex');
}

const statusKb = (pid: number, field: string) => {
  try {
    return Number(
      new RegExp(`${field}:\\s+(\\d+)`).exec(readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1] ?? 0,
    );
  } catch {
    return 0; // the process has gone
  }
};

/**
 * What a process's threads took between two readings: the total, then the busiest threads, those
 * of one name (the cipher workers) summed. A thread that ended in between is not counted.
 */
function takenSince(before: ThreadTimes, now: ThreadTimes): string {
  const byName = new Map<string, { cpuMs: number; faults: number }>();
  for (const [tid, n] of now) {
    const was = before.get(tid) ?? { cpuMs: 0, faults: 0 };
    const sum = byName.get(n.name) ?? { cpuMs: 0, faults: 0 };
    byName.set(n.name, {
      cpuMs: sum.cpuMs + n.cpuMs - was.cpuMs,
      faults: sum.faults + n.faults - was.faults,
    });
  }
  const taken = [...byName].map(([name, t]) => ({ name, ...t }));
  const cpuMs = taken.reduce((sum, t) => sum + t.cpuMs, 0);
  const faults = taken.reduce((sum, t) => sum + t.faults, 0);
  const busiest = taken
    .filter((t) => t.cpuMs >= 50)
    .sort((a, b) => b.cpuMs - a.cpuMs)
    .map((t) => `"${t.name}" ${t.cpuMs} ms, ${t.faults} faults`);
  return `${cpuMs} ms CPU, ${faults} faults (${busiest.join('; ')})`;
}

/** One GET of the object by curl, to nowhere: its time in ms, once its status and size are checked. */
function curlGet(url: string, sealedSize: number): number {
  const [seconds, size, status] = execFileSync('curl', [
    '-s',
    '-o',
    '/dev/null',
    '-w',
    '%{time_total} %{size_download} %{http_code}',
    url,
  ])
    .toString()
    .split(' ');
  if (status !== '200' || Number(size) !== sealedSize)
    throw new Error(`curl: ${seconds} ${size} ${status}`);
  return Number(seconds) * 1000;
}

/** The stand-in's own server process: the innermost node process running its entry point. */
function standInProcess(): number {
  const entry = join(serviceDir, 'src/main.ts');
  const found = new Map<number, number>(); // pid -> parent pid
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      const args = readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0');
      const cwd = readlinkSync(`/proc/${pid}/cwd`);
      if (!args.some((a) => a === 'src/main.ts' || a === entry) || cwd !== serviceDir) continue;
      found.set(Number(pid), Number(statFields(readFileSync(`/proc/${pid}/stat`, 'utf8'))[1]));
    } catch {
      // gone, or not ours
    }
  }
  const inner = [...found].find(([, parent]) => found.has(parent));
  if (inner) return inner[0];
  if (found.size === 1) return [...found.keys()][0]!;
  throw new Error('no stand-in process found');
}

test('opening: decryptFile beside the raw cipher, shell web view', async () => {
  const home = pluginHome();
  const client = await openPluginClient(home);
  try {
    await client.setScriptTimeout(600_000);
    const url = chunkExporting(webDist(), 'crypto', 'decryptFile');
    const rounds: OpenRound[] = [];
    for (let i = 0; i < RUNS; i++) rounds.push(await client.evaluate<OpenRound>(openRound(url)));
    reportOpen('shell web view (WebKitGTK)', rounds);
  } finally {
    await client.close();
    killClientsOf(home.dataHome);
    home.remove();
  }
}, 900_000);

test('opening: decryptFile beside the raw cipher, Chromium', async () => {
  const server = await serveDist(webDist());
  const browser = await openBrowser();
  try {
    await browser.page.goto(`${server.origin}/terms`);
    const url = chunkExporting(webDist(), 'crypto', 'decryptFile');
    const rounds: OpenRound[] = [];
    for (let i = 0; i < RUNS; i++)
      rounds.push(await browser.page.evaluate<OpenRound>(asExpression(openRound(url))));
    reportOpen('Chromium', rounds);
  } finally {
    await browser.close();
    await server.close();
  }
}, 900_000);

/** A fresh stand-in and a shell signed in to a new account, for one bench; all gone after it. */
async function withSignedInShell(
  run: (shell: {
    home: ReturnType<typeof pluginHome>;
    stateDir: string;
    driver: ReturnType<typeof shellDriver>;
    email: string;
    password: string;
    fek: Awaited<ReturnType<typeof pageFek>>;
    web: ReturnType<typeof webProcessOf>;
    network: ReturnType<typeof webProcessOf>;
    shell: ReturnType<typeof clientProcessOf>;
  }) => Promise<void>,
): Promise<void> {
  const stateDir = mkdtempSync(join(tmpdir(), 'qvn-bench-service-'));
  const service = await startLocalService({ dbPath: join(stateDir, 'service.sqlite'), s3: ON_S3 });
  const home = pluginHome();
  const client = await openPluginClient(home);
  try {
    await client.setScriptTimeout(900_000);
    const driver = shellDriver(client);
    const email = `bench-${Date.now().toString(36)}@example.test`;
    const password = 'Tr0ub4dor&3-bench';
    await signUpThroughPage(driver, email, password, () => service.control.lastCode(email));
    await service.control.patchAccount(email, { mfa_email: false });
    const fek = await pageFek(driver);
    const web = webProcessOf(home.dataHome);
    const network = webProcessOf(home.dataHome, 'WebKitNetworkPr');
    const shell = clientProcessOf(home.dataHome);
    await run({ home, stateDir, driver, email, password, fek, web, network, shell });
  } finally {
    await client.close();
    killClientsOf(home.dataHome);
    home.remove();
    await service.stop();
    rmSync(stateDir, { recursive: true, force: true });
  }
}

// The sizes of the streamed download; the largest only where free memory leaves room for the
// stand-in and the page beside the rest of the machine.
const freeMib = () =>
  Number(/MemAvailable:\s+(\d+)/.exec(readFileSync('/proc/meminfo', 'utf8'))?.[1] ?? 0) / 1024;
const DOWNLOAD_SIZES = [256 * MIB, 1024 * MIB, 2048 * MIB];

// In the page, given the transfers module, a file id and its size: the file downloaded as the
// file manager does, and its time end to end, once its row says it is complete.
const TIMED_DOWNLOAD = `async (dl, fileId, size) => {
  const context = { displayMessage: (t) => (window.__benchToast = t), currentDirectory: () => ({ FolderId: '/' }),
    fetchUserFileList: () => {}, downloadState: { setController: () => {}, setIsDownloading: () => {} } };
  const t0 = performance.now();
  await dl.downloadFile({ FileId: fileId, Filename: 'big.bin', FileSize: size }, null, context);
  const endToEnd = performance.now() - t0;
  const state = document.querySelector('#download-list [data-file-id="' + fileId + '"]').dataset.state;
  if (state !== 'complete') throw new Error('download ended ' + state + ': ' + window.__benchToast);
  return endToEnd;
}`;

test('streamed downloads of 256 MiB, 1 GiB and 2 GiB inside the shell beside curl', async () => {
  await withSignedInShell(async ({ home, driver, email, password, fek, web, network, shell }) => {
    const modules = [
      chunkExporting(webDist(), 'transfers', 'downloadFile'),
      chunkExporting(webDist(), 'sealed-stream', 'sealedChunks'),
      chunkExporting(webDist(), 'crypto', 'decryptChunk'),
      chunkExporting(webDist(), 'platform', 'openDeviceFile'),
    ];
    rows.push(
      `streamed download inside the shell (downloadFile: save dialog, stream, open, write), stored ${ON_S3 ? "on s3rver behind the stand-in's bucket front" : "in the stand-in's database"}:`,
    );
    for (const size of DOWNLOAD_SIZES) {
      // The stand-in holds nothing whole, the test process nothing; the page a few chunks.
      if (freeMib() < size / MIB + 1536) {
        rows.push(`  ${size / MIB} MiB: skipped, ${freeMib().toFixed(0)} MiB free`);
        continue;
      }
      const label = size >= 1024 * MIB ? `${size / 1024 / MIB} GiB` : `${size / MIB} MiB`;
      const stored = await storeLargeSealedFile(email, password, fek, size);
      const answer = await driver.evaluate<{ url: string }>(
        `const res = await fetch(args[0] + '/vault/files/' + args[1] + '/download', { credentials: 'include', headers: { 'X-Client-Version': '0.5.0' } });
         return await res.json();`,
        serviceUrls.apiBase,
        stored.fileId,
      );
      const standIn = standInProcess();
      // curl's time for one object varies by half from run to run here: its median is the mark,
      // and the stand-in's CPU is that of its first GET.
      const standInBeforeCurl = threadTimes(standIn);
      const curlRuns = [curlGet(answer.url, stored.sealedSize)];
      const standInForCurl = takenSince(standInBeforeCurl, threadTimes(standIn));
      for (let run = 1; run < RUNS; run++) curlRuns.push(curlGet(answer.url, stored.sealedSize));
      const curlMs = median(curlRuns);

      const saved = join(home.downloads, `big-${size}.bin`);
      const scratch = join(home.downloads, `scratch-${size}.bin`);
      home.addAnswers(saved, scratch);
      const rssBefore = statusKb(web, 'VmRSS');
      const networkBefore = statusKb(network, 'VmRSS');
      let peakKb = rssBefore;
      // What the peak is made of: the process's own memory, or shared memory files it maps.
      const anonBefore = statusKb(web, 'RssAnon');
      const shmemBefore = statusKb(web, 'RssShmem');
      let anonPeakKb = anonBefore;
      let shmemPeakKb = shmemBefore;
      let networkPeakKb = networkBefore;
      // Where the download's time goes, thread by thread; a new page first touched is a cost of
      // its own on some machines.
      const timesBefore = [web, shell, standIn].map(threadTimes);
      let timesAfter = timesBefore;
      // The peaks are the download's own: sampling ends when the page says it is done, before
      // the stages alone run.
      let sampling = true;
      const sampler = (async () => {
        while (sampling) {
          peakKb = Math.max(peakKb, statusKb(web, 'VmRSS'));
          anonPeakKb = Math.max(anonPeakKb, statusKb(web, 'RssAnon'));
          shmemPeakKb = Math.max(shmemPeakKb, statusKb(web, 'RssShmem'));
          networkPeakKb = Math.max(networkPeakKb, statusKb(network, 'VmRSS'));
          await new Promise((r) => setTimeout(r, 50));
        }
      })();
      // Started in the page and polled, so no single driver call has to outlast the transfer.
      // First the download itself, end to end; then each stage alone over the same bytes: the
      // storage read as the download reads it, with nothing done to the chunks, the opening of
      // sealed chunks in the cipher workers, and the writes of 10 MiB pieces through the byte
      // channel, two under way.
      await driver.evaluate(
        `const [dl, ss, qc, platform] = await Promise.all(args[0].map((m) => import(m)));
         window.__bench = null;
         window.__benchDownloaded = false;
         (async () => {
           const endToEnd = await (${TIMED_DOWNLOAD})(dl, args[1], args[2]);
           window.__benchDownloaded = true;
           const res = await fetch(args[3] + '/vault/files/' + args[1] + '/download', { credentials: 'include', headers: { 'X-Client-Version': '0.5.0' } });
           const a = await res.json();
           const t1 = performance.now();
           let received = 0;
           for await (const chunk of ss.sealedChunks({ url: a.url, sealedSize: args[2] })) received += chunk.byteLength;
           const transfer = performance.now() - t1;
           if (received !== args[2]) throw new Error('transfer received ' + received);
           const key = await qc.generateItemKey();
           const sealedChunk = new Uint8Array(await (await qc.encryptChunk(new Uint8Array(10 * 1024 * 1024).buffer, key)).arrayBuffer());
           const chunks = Math.ceil(args[2] / sealedChunk.byteLength);
           const t2 = performance.now();
           const opening = [];
           for (let i = 0; i < chunks; i++) {
             opening.push(qc.decryptChunk(sealedChunk, key));
             if (opening.length >= 3) await opening.shift();
           }
           await Promise.all(opening);
           const open = performance.now() - t2;
           const target = await platform.openDeviceFile('scratch.bin');
           const piece = new Uint8Array(10 * 1024 * 1024);
           const t3 = performance.now();
           const writes = [];
           for (let i = 0; i < chunks; i++) {
             writes.push(target.write(piece));
             if (writes.length >= 2) await writes.shift();
           }
           await Promise.all(writes);
           const write = performance.now() - t3;
           await target.discard();
           return { endToEnd, transfer, open, write };
         })().then((value) => (window.__bench = { value }), (error) => (window.__bench = { error: String(error) }));
         return null;`,
        modules,
        stored.fileId,
        stored.sealedSize,
        serviceUrls.apiBase,
      );
      const downloaded = until(
        `the ${label} download end to end`,
        async () =>
          !sampling ||
          (await driver.evaluate<boolean>(`return window.__benchDownloaded === true;`)),
        { ms: 1_500_000 },
      ).finally(() => {
        sampling = false;
        timesAfter = [web, shell, standIn].map(threadTimes);
      });
      const outcome = await until(
        `the ${label} download in the page`,
        () =>
          driver.evaluate<{ value?: Record<string, number>; error?: string } | null>(
            `return window.__bench;`,
          ),
        { ms: 1_500_000 },
      );
      sampling = false;
      await Promise.all([sampler, downloaded]);
      if (outcome.error) throw new Error(outcome.error);
      const stages = outcome.value!;
      // Each download's file is checked against the original, then removed.
      const checkSaved = async () => {
        if ((await fileSha(saved)) !== stored.sha)
          throw new Error('the saved file differs from the original');
        rmSync(saved);
      };
      await checkSaved();
      // The same download again, right after it: a process's first download, and a file's first
      // after the pause of its upload and curl's GETs, is slower than the ones right after it.
      const laterMs: number[] = [];
      for (let run = 1; run < RUNS; run++) {
        home.addAnswers(saved);
        await driver.evaluate(
          `const dl = await import(args[0]);
           window.__bench = null;
           (${TIMED_DOWNLOAD})(dl, args[1], args[2]).then(
             (endToEnd) => (window.__bench = { value: { endToEnd } }),
             (error) => (window.__bench = { error: String(error) }),
           );
           return null;`,
          modules[0],
          stored.fileId,
          stored.sealedSize,
        );
        const again = await until(
          `the ${label} download, run ${run + 1}`,
          () =>
            driver.evaluate<{ value?: { endToEnd: number }; error?: string } | null>(
              `return window.__bench;`,
            ),
          { ms: 1_500_000 },
        );
        if (again.error) throw new Error(again.error);
        await checkSaved();
        laterMs.push(again.value!.endToEnd);
      }
      // The same GET written to a file, as the download writes its own: writing a file into
      // fresh page-cache memory is a cost of its own on some machines. After the download, so
      // curl rather than the client gets the memory the removed file gave back.
      const curlFile = join(home.downloads, `curl-${size}.bin`);
      const curlToFileMs =
        Number(
          execFileSync('curl', [
            '-s',
            '-o',
            curlFile,
            '-w',
            '%{time_total}',
            answer.url,
          ]).toString(),
        ) * 1000;
      rmSync(curlFile);
      const growth = (peakKb - rssBefore) / 1024;
      const figure = (name: string, ms: number) =>
        `${name} ${ms.toFixed(0).padStart(7)} ms ${rate(stored.sealedSize, ms).padStart(5)} MiB/s`;
      rows.push(
        `  ${label} (${stored.sealedSize} sealed bytes):`,
        `    ${figure('curl GET of the object      ', curlMs)} (median of ${curlRuns.map((ms) => ms.toFixed(0)).join(', ')} ms); stand-in during the first ${standInForCurl}`,
        `    ${figure('curl GET into a file        ', curlToFileMs)}`,
        `    ${figure('end to end (downloadFile)   ', stages.endToEnd!)}  ${(stages.endToEnd! / curlMs).toFixed(2)}x curl's time, ${(stages.endToEnd! / curlToFileMs).toFixed(2)}x curl's into a file (the first download of this size)`,
        `    ${figure('end to end, runs after it   ', median(laterMs))}  ${(median(laterMs) / curlMs).toFixed(2)}x curl's time (median of ${laterMs.map((ms) => ms.toFixed(0)).join(', ')} ms)`,
        `    stages alone: ${figure('storage read', stages.transfer!)}, ${figure('opening', stages.open!)}, ${figure('writing', stages.write!)}`,
        `    web process RSS ${(rssBefore / 1024).toFixed(0)} MiB before, peak growth ${growth.toFixed(0)} MiB (anonymous ${((anonPeakKb - anonBefore) / 1024).toFixed(0)}, shared memory files ${((shmemPeakKb - shmemBefore) / 1024).toFixed(0)}); network process ${(networkBefore / 1024).toFixed(0)} MiB before, peak growth ${((networkPeakKb - networkBefore) / 1024).toFixed(0)} MiB`,
        ...['web process', 'shell', 'stand-in'].map(
          (name, i) =>
            `    ${name} during the download: ${takenSince(timesBefore[i]!, timesAfter[i]!)}`,
        ),
      );
      // The stand-in's copy goes, so the next size has the disk and the page cache to itself.
      await driver.evaluate(
        `await fetch(args[0] + '/vault/files/delete', { method: 'POST', credentials: 'include',
           headers: { 'Content-Type': 'application/json', 'X-Client-Version': '0.5.0' }, body: JSON.stringify({ file_ids: [args[1]], mode: 'hard' }) });
         return null;`,
        serviceUrls.apiBase,
        stored.fileId,
      );
    }
  });
}, 3_600_000);

// The ways the shell's page can read a stored object, each over the whole of one 512 MiB sealed
// file with nothing done to the bytes: ranged XMLHttpRequests, ranged fetches read whole or as
// streams, of one or several sealed chunks a request and a few requests in flight, one streamed
// answer of the whole object (unbounded in WebKit: for its rate only), and the shell's own HTTP
// client reading the range with its body handed over by the byte channel; beside curl reading
// the whole object and the same ranges, which tells whether the bucket's ranged answers are slow
// themselves. With the peak growth of the web and the network process during each.
const READ_SIZE = 512 * MIB;
const READ_WAYS: { way: string; chunks: number; inFlight: number }[] = [
  { way: 'xhr', chunks: 1, inFlight: 3 },
  { way: 'xhr', chunks: 1, inFlight: 6 },
  { way: 'xhr', chunks: 4, inFlight: 2 },
  { way: 'fetch-buffer', chunks: 1, inFlight: 3 },
  { way: 'fetch-stream', chunks: 1, inFlight: 3 },
  { way: 'fetch-stream', chunks: 4, inFlight: 2 },
  { way: 'whole-stream', chunks: 0, inFlight: 1 },
  { way: 'native', chunks: 1, inFlight: 3 },
  { way: 'native', chunks: 4, inFlight: 2 },
  { way: 'native-whole', chunks: 1, inFlight: 3 },
  { way: 'native-whole', chunks: 1, inFlight: 6 },
  { way: 'sealedChunks', chunks: 1, inFlight: 3 },
];

const readWay = `
  const [url, size, way, chunks, inFlight, readerModule] = args;
  const CH = ${SEALED_CHUNK};
  const rangeHeader = (from, to) => 'bytes=' + from + '-' + (to - 1);
  const xhr = (from, to) => new Promise((resolve, reject) => {
    const x = new XMLHttpRequest();
    x.open('GET', url);
    x.responseType = 'arraybuffer';
    x.setRequestHeader('Range', rangeHeader(from, to));
    x.onload = () => resolve(x.response.byteLength);
    x.onerror = () => reject(new Error('xhr failed'));
    x.send();
  });
  const fetchBuffer = async (from, to) =>
    (await (await fetch(url, { headers: { Range: rangeHeader(from, to) } })).arrayBuffer()).byteLength;
  const fetchStream = async (from, to) => {
    const reader = (await fetch(url, { headers: { Range: rangeHeader(from, to) } })).body.getReader();
    let chunk = new Uint8Array(Math.min(CH, to - from));
    let filled = 0, total = 0;
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      let piece = value;
      while (piece.byteLength > 0) {
        const n = Math.min(piece.byteLength, chunk.byteLength - filled);
        chunk.set(piece.subarray(0, n), filled);
        filled += n; total += n; piece = piece.subarray(n);
        if (filled === chunk.byteLength) { chunk = new Uint8Array(Math.min(CH, to - from - total) || 1); filled = 0; }
      }
    }
    return total;
  };
  const bridge = window.__QVN_INTERNALS__;
  const native = async (from, to) => {
    const rid = await bridge.invoke('plugin:http|fetch', { clientConfig: { method: 'GET', url,
      headers: [['Range', rangeHeader(from, to)]], data: null } });
    const sent = await bridge.invoke('plugin:http|fetch_send', { rid });
    let total = 0;
    for (;;) {
      const piece = await bridge.invokeBytes('plugin:http|fetch_read_body', { rid: sent.rid });
      if (piece[piece.length - 1] === 1) break;
      total += piece.length - 1;
    }
    return total;
  };
  // As a download reads each range: the whole body in one reply of the byte channel.
  const nativeWhole = async (from, to) => {
    const rid = await bridge.invoke('plugin:http|fetch', { clientConfig: { method: 'GET', url,
      headers: [['Range', rangeHeader(from, to)]], data: null } });
    const sent = await bridge.invoke('plugin:http|fetch_send', { rid });
    const whole = await bridge.invokeBytes('plugin:http|fetch_read_body', { rid: sent.rid, wholeUpTo: to - from });
    if (whole[whole.length - 1] !== 1) throw new Error('native-whole: flag ' + whole[whole.length - 1]);
    return whole.length - 1;
  };
  const get = { xhr, 'fetch-buffer': fetchBuffer, 'fetch-stream': fetchStream, native, 'native-whole': nativeWhole }[way];
  const t0 = performance.now();
  let received = 0;
  if (way === 'sealedChunks') {
    // The download's own reader, as the file manager's download reads the object.
    const { sealedChunks } = await import(readerModule);
    for await (const chunk of sealedChunks({ url, sealedSize: size })) received += chunk.byteLength;
  } else if (way === 'whole-stream') {
    const reader = (await fetch(url)).body.getReader();
    for (;;) { const { done, value } = await reader.read(); if (done) break; received += value.byteLength; }
  } else {
    const step = CH * chunks;
    let next = 0;
    const pending = [];
    const launch = () => { const from = next; const to = Math.min(size, from + step); next = to; pending.push(get(from, to)); };
    while (next < size && pending.length < inFlight) launch();
    while (pending.length > 0) { received += await pending.shift(); if (next < size) launch(); }
  }
  const ms = performance.now() - t0;
  if (received !== size) throw new Error(way + ' received ' + received + ' of ' + size);
  return ms;
`;

test('ways of reading the stored object in the shell web view beside curl', async () => {
  await withSignedInShell(async ({ stateDir, driver, email, password, fek, web, network }) => {
    const size = READ_SIZE;
    const stored = await storeLargeSealedFile(email, password, fek, size);
    const { url } = await driver.evaluate<{ url: string }>(
      `const res = await fetch(args[0] + '/vault/files/' + args[1] + '/download', { credentials: 'include', headers: { 'X-Client-Version': '0.5.0' } });
       return await res.json();`,
      serviceUrls.apiBase,
      stored.fileId,
    );
    const sealedChunk = SEALED_CHUNK;
    const curlWhole = () =>
      Number(
        execFileSync('curl', ['-s', '-o', '/dev/null', '-w', '%{time_total}', url]).toString(),
      ) * 1000;
    // The same ranges as the page asks for, three at a time, over kept-alive connections.
    const curlRanges = (chunks: number, inFlight: number) => {
      // Options in a curl config hold for every URL up to the next "next": one set per range.
      const config: string[] = [];
      for (let from = 0; from < stored.sealedSize; from += sealedChunk * chunks) {
        const to = Math.min(stored.sealedSize, from + sealedChunk * chunks);
        config.push(
          [
            `url = "${url}"`,
            `range = ${from}-${to - 1}`,
            'output = /dev/null',
            'write-out = "%{http_code} %{size_download}\\n"',
          ].join('\n'),
        );
      }
      const file = join(stateDir, 'ranges.curl');
      writeFileSync(file, config.join('\nnext\n'));
      const t0 = performance.now();
      // Each range's status and size, so a short or refused answer cannot pass for a fast one.
      const answers = execFileSync('curl', [
        '-s',
        '--no-progress-meter',
        '--parallel',
        '--parallel-max',
        String(inFlight),
        '-K',
        file,
      ]).toString();
      const ms = performance.now() - t0;
      let bytes = 0;
      for (const answer of answers.trim().split('\n')) {
        const [status, size] = answer.split(' ');
        if (status !== '206') throw new Error(`curl range: ${answer}`);
        bytes += Number(size);
      }
      if (bytes !== stored.sealedSize) throw new Error(`curl ranges brought ${bytes} bytes`);
      return ms;
    };
    const line = (name: string, ms: number, extra = '') =>
      `  ${name.padEnd(34)} ${ms.toFixed(0).padStart(6)} ms ${rate(stored.sealedSize, ms).padStart(5)} MiB/s${extra}`;
    rows.push(`ways of reading a ${size / MIB} MiB sealed object, median of ${RUNS}:`);
    rows.push(line('curl GET of the whole object', median([0, 1, 2].map(curlWhole))));
    for (const [chunks, inFlight] of [
      [1, 1],
      [1, 3],
      [4, 2],
    ] as const)
      rows.push(
        line(
          `curl, ${chunks} chunk(s) a range, ${inFlight} at once`,
          median([0, 1, 2].map(() => curlRanges(chunks, inFlight))),
        ),
      );
    // QVN_BENCH_WAYS=native-whole,sealedChunks measures only those ways.
    const only = process.env.QVN_BENCH_WAYS?.split(',');
    for (const { way, chunks, inFlight } of READ_WAYS.filter(
      (w) => !only || only.includes(w.way),
    )) {
      const times: number[] = [];
      let webPeak = 0;
      let networkPeak = 0;
      for (let run = 0; run < RUNS; run++) {
        const webBefore = statusKb(web, 'VmRSS');
        const networkBefore = statusKb(network, 'VmRSS');
        let sampling = true;
        const sampler = (async () => {
          while (sampling) {
            webPeak = Math.max(webPeak, statusKb(web, 'VmRSS') - webBefore);
            networkPeak = Math.max(networkPeak, statusKb(network, 'VmRSS') - networkBefore);
            await new Promise((r) => setTimeout(r, 50));
          }
        })();
        try {
          // Started in the page and polled: a slow way must not outlast one driver call.
          await driver.evaluate(
            `window.__read = null;
             (async () => { ${readWay} })().then((ms) => (window.__read = { ms }), (e) => (window.__read = { error: String(e) }));
             return null;`,
            url,
            stored.sealedSize,
            way,
            chunks,
            inFlight,
            chunkExporting(webDist(), 'sealed-stream', 'sealedChunks'),
          );
          const read = await until(
            `${way} in the page`,
            () => driver.evaluate<{ ms?: number; error?: string } | null>(`return window.__read;`),
            { ms: 1_500_000 },
          );
          if (read.error !== undefined) throw new Error(read.error);
          times.push(read.ms!);
        } finally {
          sampling = false;
          await sampler;
        }
      }
      const name =
        way === 'whole-stream'
          ? 'fetch, one streamed answer'
          : way === 'sealedChunks'
            ? 'sealedChunks, as the download reads'
            : `${way}, ${chunks} chunk(s) a request, ${inFlight} at once`;
      rows.push(
        line(
          name,
          median(times),
          `   peak growth web ${(webPeak / 1024).toFixed(0)} MiB, network ${(networkPeak / 1024).toFixed(0)} MiB`,
        ),
      );
    }
  });
}, 3_600_000);
