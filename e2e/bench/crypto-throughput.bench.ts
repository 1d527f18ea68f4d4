// Sealing and opening a 100 MiB file beside the raw cipher, side by side in the same view and the
// same run, in the real shell's web view and in Chromium: crypto.subtle.encrypt and decrypt of
// ten 10 MiB arrays one after another (the reference), encryptFile of a Blob, encryptPart of its
// ten parts four at a time (as the multipart upload seals them), decryptFile of the sealed Blob
// and openFileChunks of the sealed bytes (the download's path); OpenSSL's AES-256-GCM on the same
// machine for scale. Prints its figures; run: npm run bench (needs QVN_CLIENT and a web build,
// under xvfb-run).
import { execFileSync } from 'node:child_process';
import { afterAll, test } from 'vitest';
import { chunkExporting, openBrowser, serveDist, webDist } from '../lib/browser.ts';
import { killClientsOf, openClient, tempDataHome } from '../lib/client.ts';
import { asExpression } from '../lib/page-checks.ts';
import { until } from '../lib/wait.ts';
import type { WebDriverSession } from '../lib/webdriver.ts';

const MIB = 1024 * 1024;
const SIZE = 100 * MIB;
const ROUNDS = 3;
const KINDS = ['raw encrypt', 'encryptFile', 'encryptPart x4', 'raw decrypt', 'decryptFile(Blob)', 'openFileChunks'] as const;
type Kind = (typeof KINDS)[number];

// Made once per page: the plain file as a Blob and as ten 10 MiB arrays, its sealed form as a
// Blob and as bytes, and the key; every measurement then times one operation over 100 MiB.
const setUp = (moduleUrl: string) => `
  const qc = await import(${JSON.stringify(moduleUrl)});
  const chunk = new Uint8Array(10 * 1024 * 1024);
  for (let at = 0; at < chunk.length; at += 65536) crypto.getRandomValues(chunk.subarray(at, at + 65536));
  const key = await qc.generateItemKey();
  const iv = crypto.getRandomValues(new Uint8Array(12));
  const file = new Blob(Array.from({ length: 10 }, () => chunk));
  const sealed = await qc.encryptFile(file, key);
  window.__bench = { qc, chunk, key, iv, file, sealed, sealedBytes: await sealed.arrayBuffer(),
    sealedChunk: await crypto.subtle.encrypt({ name: 'AES-GCM', iv }, key, chunk) };
  return true;`;

const measure = (kind: Kind) => `
  const { qc, chunk, key, iv, file, sealed, sealedBytes, sealedChunk } = window.__bench;
  const t = performance.now();
  switch (${JSON.stringify(kind)}) {
    case 'raw encrypt':
      for (let i = 0; i < 10; i++) await crypto.subtle.encrypt({ name: 'AES-GCM', iv: crypto.getRandomValues(new Uint8Array(12)) }, key, chunk);
      break;
    case 'encryptFile':
      if ((await qc.encryptFile(file, key)).size !== qc.sealedSize(file.size)) throw new Error('sealed size differs');
      break;
    case 'encryptPart x4': {
      let next = 0;
      await Promise.all([0, 1, 2, 3].map(async () => { while (next < 10) await qc.encryptPart(file, next++, key); }));
      break;
    }
    case 'raw decrypt':
      for (let i = 0; i < 10; i++) await crypto.subtle.decrypt({ name: 'AES-GCM', iv }, key, sealedChunk);
      break;
    case 'decryptFile(Blob)':
      if ((await qc.decryptFile(sealed, key)).size !== file.size) throw new Error('plain size differs');
      break;
    case 'openFileChunks':
      if ((await qc.openFileChunks(sealedBytes, key)).length !== 10) throw new Error('chunk count differs');
      break;
  }
  return performance.now() - t;`;

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]!;
const rows: string[] = [];

/** Every kind once per round, interleaved, so that a busy moment of the machine spreads over all. */
async function rounds(run: (body: string) => Promise<number>): Promise<Record<Kind, number>> {
  const times = Object.fromEntries(KINDS.map((k) => [k, [] as number[]])) as Record<Kind, number[]>;
  for (let round = 0; round < ROUNDS; round++) for (const kind of KINDS) times[kind].push(await run(measure(kind)));
  return Object.fromEntries(KINDS.map((k) => [k, median(times[k])])) as Record<Kind, number>;
}

function report(engine: string, ms: Record<Kind, number>): void {
  const rate = (kind: Kind) => `${(SIZE / MIB / (ms[kind] / 1000)).toFixed(0).padStart(5)} MiB/s`;
  const against = (kind: Kind, raw: Kind) => `${kind} ${rate(kind)} (${(ms[raw] / ms[kind]).toFixed(2)}x raw)`;
  rows.push(
    `${engine.padEnd(27)} sealing: raw encrypt ${rate('raw encrypt')}   ${against('encryptFile', 'raw encrypt')}   ${against('encryptPart x4', 'raw encrypt')}`,
    `${''.padEnd(27)} opening: raw decrypt ${rate('raw decrypt')}   ${against('decryptFile(Blob)', 'raw decrypt')}   ${against('openFileChunks', 'raw decrypt')}`,
  );
}

afterAll(() => {
  // OpenSSL on 10 MiB blocks, the size of one sealed chunk.
  const out = execFileSync('openssl', ['speed', '-evp', 'aes-256-gcm', '-bytes', String(10 * MIB), '-seconds', '2'], {
    stdio: ['ignore', 'pipe', 'ignore'],
  }).toString();
  const kbPerSecond = Number(/aes-256-gcm\s+([\d.]+)k/i.exec(out)?.[1]);
  rows.push(`${'OpenSSL AES-256-GCM (speed)'.padEnd(27)} ${((kbPerSecond * 1000) / MIB).toFixed(0)} MiB/s on 10 MiB blocks`);
  console.log(`\n100 MiB file, median of ${ROUNDS} rounds, each figure beside the raw cipher in the same view\n${rows.join('\n')}\n`);
});

/** Runs a body in the shell's page and polls for its answer, so no driver call outlasts its wait. */
async function inShell(session: WebDriverSession, body: string): Promise<number> {
  await session.evaluate(
    `window.__answer = null;
     (async () => { ${body} })().then((value) => (window.__answer = { value }), (error) => (window.__answer = { error: String(error) }));
     return true;`,
  );
  const answer = await until(
    'the measurement in the page',
    () => session.evaluate<{ value?: number; error?: string } | null>('return window.__answer;'),
    { ms: 600_000 },
  );
  if (answer.error) throw new Error(answer.error);
  return answer.value!;
}

test('shell web view (WebKitGTK)', async () => {
  const home = tempDataHome();
  const client = await openClient(home.path);
  try {
    await client.setScriptTimeout(600_000);
    await inShell(client, setUp(chunkExporting(webDist(), 'crypto', 'encryptFile')));
    report('shell web view (WebKitGTK)', await rounds((body) => inShell(client, body)));
  } finally {
    await client.close();
    killClientsOf(home.path);
    home.remove();
  }
}, 1_800_000);

test('Chromium', async () => {
  const server = await serveDist(webDist());
  const browser = await openBrowser();
  try {
    await browser.page.goto(`${server.origin}/terms`);
    await browser.page.evaluate(asExpression(setUp(chunkExporting(webDist(), 'crypto', 'encryptFile'))));
    report('Chromium', await rounds((body) => browser.page.evaluate<number>(asExpression(body))));
  } finally {
    await browser.close();
    await server.close();
  }
}, 1_800_000);
