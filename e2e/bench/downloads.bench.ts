// Opening and downloading sealed files. First decryptFile of 100 MiB beside the raw
// crypto.subtle.decrypt rate of a 10 MiB array, side by side in the same view (the shell's web
// view and Chromium). Then a 1 GiB sealed object downloaded and opened inside the shell, beside
// curl fetching the same bytes from the same bucket in the same run, with the peak memory of the
// web process and of the network process (which holds a transfer's bytes until the page takes
// them) and the time of each stage (the plain chunks are saved one after another, never joined,
// and let go as they are written; the save dialog's own share is measured apart). Prints its figures; run: npm run bench (needs QVN_CLIENT and a web build, under
// xvfb-run, inside a private network namespace).
import { execFileSync } from 'node:child_process';
import { createCipheriv, pbkdf2Sync, randomBytes } from 'node:crypto';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from 'node:fs';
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
import { pageFek, sealFile, sha256 } from '../lib/sealed-files.ts';
import { serviceUrls, startLocalService } from '../lib/service.ts';
import { until } from '../lib/wait.ts';

const MIB = 1024 * 1024;
const OPEN_SIZE = 100 * MIB;
const BIG_SIZE = 1024 * MIB;
const RUNS = 3;
const rows: string[] = [];
const median = (values: number[]) =>
  [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]!;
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
 * Stores a sealed file under the account from here, with a session of its own: the stand-in's
 * complete of a 1 GiB upload can take longer than the shell's HTTP client waits for an answer
 * on a loaded machine, which is no part of what is measured.
 */
async function storeLargeSealedFile(
  email: string,
  password: string,
  fek: Buffer,
  plain: Buffer,
): Promise<string> {
  const api = serviceUrls.apiBase;
  let cookie = '';
  // A fresh connection for every call: the 1 GiB PUT idles a kept-alive API connection past
  // the server's keep-alive time, and a request sent on it as it closes is lost.
  const post = (path: string, body: unknown) =>
    new Promise<Record<string, string>>((resolve, reject) => {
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
              string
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
  const { public_salt: salt } = await post('auth/pre-auth', { email });
  const authKey = pbkdf2Sync(password, Buffer.from(salt!, 'hex'), 200_000, 32, 'sha256').toString(
    'hex',
  );
  await post('auth/login', { email, auth_key: authKey });
  const itemKey = randomBytes(32);
  const sealed = sealFile(plain, itemKey);
  const seal = (bytes: Buffer, key: Buffer, iv = randomBytes(12)) => {
    const cipher = createCipheriv('aes-256-gcm', key, iv);
    return {
      iv,
      sealed: Buffer.concat([cipher.update(bytes), cipher.final(), cipher.getAuthTag()]),
    };
  };
  const wrap = seal(itemKey, fek);
  const name = seal(Buffer.from('big.bin'), itemKey);
  const init = await post('vault/uploads', { file_size: sealed.length, parent_folder_id: '' });
  const put = await fetch(init.presigned_url!, {
    method: 'PUT',
    body: new Uint8Array(sealed.buffer as ArrayBuffer, sealed.byteOffset, sealed.length),
  });
  if (put.status !== 200) throw new Error(`storage PUT: ${put.status}`);
  const done = await post(`vault/uploads/${init.upload_id}/complete`, {
    upload_id: init.upload_id,
    temp_key: init.temp_key,
    file_name_ciphertext: Buffer.concat([name.iv, name.sealed]).toString('base64'),
    file_size: sealed.length,
    file_type: 'document',
    parent_folder_id: '',
    encrypted_file_key: wrap.sealed.toString('hex'),
    encrypted_file_key_salt: wrap.iv.toString('hex'),
  });
  return done.file_id ?? init.upload_id!;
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

test('1 GiB download inside the shell beside curl', async () => {
  const stateDir = mkdtempSync(join(tmpdir(), 'qvn-bench-service-'));
  const service = await startLocalService({ dbPath: join(stateDir, 'service.sqlite') });
  const home = pluginHome();
  const client = await openPluginClient(home);
  try {
    await client.setScriptTimeout(900_000);
    const driver = shellDriver(client);
    const email = `bench-${Date.now().toString(36)}@example.test`;
    const password = 'Tr0ub4dor&3-bench';
    await signUpThroughPage(driver, email, password, () => service.control.lastCode(email));
    await service.control.patchAccount(email, { mfa_email: false });
    const plain = randomBytes(BIG_SIZE);
    const fileId = await storeLargeSealedFile(email, password, await pageFek(driver), plain);
    const web = webProcessOf(home.dataHome);
    const network = webProcessOf(home.dataHome, 'WebKitNetworkPr');
    const rssBefore = statusKb(web, 'VmRSS');
    const networkBefore = statusKb(network, 'VmRSS');

    // The same bytes from the same bucket with curl, on a URL of the same kind.
    const answer = await driver.evaluate<{ url: string }>(
      `const res = await fetch(args[0] + '/vault/files/' + args[1] + '/download', { credentials: 'include', headers: { 'X-Client-Version': '0.5.0' } });
       return await res.json();`,
      serviceUrls.apiBase,
      fileId,
    );
    const curlOut = join(stateDir, 'curl.bin');
    const curl = execFileSync('curl', [
      '-s',
      '-o',
      curlOut,
      '-w',
      '%{time_total} %{size_download} %{http_code}',
      answer.url,
    ])
      .toString()
      .split(' ');
    const curlMs = Number(curl[0]) * 1000;
    if (curl[2] !== '200' || Number(curl[1]) !== statSync(curlOut).size)
      throw new Error(`curl: ${curl.join(' ')}`);
    rmSync(curlOut);

    // In the page: the download answer, the storage transfer (XMLHttpRequest, as the file
    // manager's download), the opening, and the save through the save dialog and the bridge.
    const saved = join(home.downloads, 'big.bin');
    home.addAnswers(saved, join(home.downloads, 'empty.bin'));
    let peakKb = rssBefore;
    let networkPeakKb = networkBefore;
    let sampling = true;
    const sampler = (async () => {
      while (sampling) {
        peakKb = Math.max(peakKb, statusKb(web, 'VmRSS'));
        networkPeakKb = Math.max(networkPeakKb, statusKb(network, 'VmRSS'));
        await new Promise((r) => setTimeout(r, 100));
      }
    })();
    // Started in the page and polled, so no single driver call has to outlast the transfer.
    await driver.evaluate(
      `const dl = await import(args[0]); const qc = await import(args[1]); const platform = await import(args[2]);
       window.__bench = null;
       (async () => {
         const t0 = performance.now();
         const res = await fetch(args[3] + '/vault/files/' + args[4] + '/download', { credentials: 'include', headers: { 'X-Client-Version': '0.5.0' } });
         const a = await res.json();
         const t1 = performance.now();
         let sealed = await dl.getPresignedBytes(a.url);
         const t2 = performance.now();
         const fileKey = await qc.decryptItemKey(await qc.requireFek(), qc.hexToBuffer(a.encrypted_file_key ?? a.encryptedFileKey), qc.hexToBuffer(a.encrypted_file_key_salt ?? a.encryptedFileKeySalt));
         const chunks = await qc.openFileChunks(sealed, fileKey);
         const t3 = performance.now();
         const size = sealed.byteLength;
         sealed = null; // as the download does: nothing holds the sealed bytes once they are open
         // The chunks are written as they are, one after another, as the file manager's download saves them.
         const result = await platform.saveBytesToDevice({ bytes: chunks, suggestedName: 'big.bin' });
         const t4 = performance.now();
         if (!result.saved) throw new Error('not saved');
         // The dialog's own share of a save: the same call with nothing to write.
         await platform.saveBytesToDevice({ bytes: [], suggestedName: 'empty.bin' });
         const t5 = performance.now();
         return { answerMs: t1 - t0, transferMs: t2 - t1, openMs: t3 - t2, saveMs: t4 - t3, dialogMs: t5 - t4, size };
       })().then((value) => (window.__bench = { value }), (error) => (window.__bench = { error: String(error) }));
       return null;`,
      chunkExporting(webDist(), 'download', 'getPresignedBytes'),
      chunkExporting(webDist(), 'crypto', 'openFileChunks'),
      chunkExporting(webDist(), 'platform', 'saveBytesToDevice'),
      serviceUrls.apiBase,
      fileId,
    );
    const outcome = await until(
      'the download in the page',
      () =>
        driver.evaluate<{ value?: Record<string, number>; error?: string } | null>(
          `return window.__bench;`,
        ),
      { ms: 1_500_000 },
    );
    if (outcome.error) throw new Error(outcome.error);
    const stages = outcome.value!;
    sampling = false;
    await sampler;
    const hwmKb = statusKb(web, 'VmHWM');
    const networkHwmKb = statusKb(network, 'VmHWM');
    await until('the saved file', () => existsSync(saved) && statSync(saved).size === BIG_SIZE);
    if (sha256(readFileSync(saved)) !== sha256(plain))
      throw new Error('the saved file differs from the original');
    const sealedSize = stages.size!;
    const downloadOpenMs = stages.transferMs! + stages.openMs!;
    rows.push(
      `1 GiB sealed object (${sealedSize} bytes) inside the shell:`,
      `  curl from the bucket              ${curlMs.toFixed(0).padStart(6)} ms  ${rate(sealedSize, curlMs).padStart(5)} MiB/s`,
      `  download answer (native fetch)    ${stages.answerMs!.toFixed(0).padStart(6)} ms`,
      `  storage transfer (XMLHttpRequest) ${stages.transferMs!.toFixed(0).padStart(6)} ms  ${rate(sealedSize, stages.transferMs!).padStart(5)} MiB/s`,
      `  opening (openFileChunks)          ${stages.openMs!.toFixed(0).padStart(6)} ms  ${rate(BIG_SIZE, stages.openMs!).padStart(5)} MiB/s`,
      `  transfer + opening                ${downloadOpenMs.toFixed(0).padStart(6)} ms  (${(curlMs / downloadOpenMs).toFixed(2)}x curl's rate)`,
      `  save of the chunks (dialog, bridge, file writes) ${stages.saveMs!.toFixed(0).padStart(6)} ms  ${rate(BIG_SIZE, stages.saveMs!).padStart(5)} MiB/s  (of it the dialog and an empty write, measured apart: ${stages.dialogMs!.toFixed(0)} ms)`,
      `  web process RSS: ${(rssBefore / 1024).toFixed(0)} MiB before, peak ${(peakKb / 1024).toFixed(0)} MiB sampled, high-water mark ${(hwmKb / 1024).toFixed(0)} MiB`,
      `  network process RSS: ${(networkBefore / 1024).toFixed(0)} MiB before, peak ${(networkPeakKb / 1024).toFixed(0)} MiB sampled, high-water mark ${(networkHwmKb / 1024).toFixed(0)} MiB`,
    );
  } finally {
    await client.close();
    killClientsOf(home.dataHome);
    home.remove();
    await service.stop();
    rmSync(stateDir, { recursive: true, force: true });
  }
}, 1_800_000);
