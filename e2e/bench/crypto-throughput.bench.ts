// Throughput of the sealed file format: encryptFile and decryptFile of a 100 MiB file in the
// real shell's web view and in Chromium, beside OpenSSL's AES-256-GCM on the same machine.
// Prints its figures; run: npm run bench (needs QVN_CLIENT and a web build, under xvfb-run).
import { execFileSync } from 'node:child_process';
import { afterAll, test } from 'vitest';
import { chunkExporting, openBrowser, serveDist, webDist } from '../lib/browser.ts';
import { killClientsOf, openClient, tempDataHome } from '../lib/client.ts';
import { asExpression } from '../lib/page-checks.ts';

const SIZE = 100 * 1024 * 1024;
const RUNS = 3;
const MIB = 1024 * 1024;

// One round in the page: seal the file, open it again, check the size; times in milliseconds.
const round = (moduleUrl: string) => `
  const qc = await import(${JSON.stringify(moduleUrl)});
  const data = new Uint8Array(${SIZE});
  for (let at = 0; at < data.length; at += 65536) crypto.getRandomValues(data.subarray(at, at + 65536));
  const key = await qc.generateItemKey();
  const file = new Blob([data]);
  const t0 = performance.now();
  const sealed = await qc.encryptFile(file, key);
  const t1 = performance.now();
  const plain = await qc.decryptFile(sealed, key);
  const t2 = performance.now();
  if (plain.size !== ${SIZE} || sealed.size !== qc.sealedSize(${SIZE})) throw new Error('sizes differ');
  return { encryptMs: t1 - t0, decryptMs: t2 - t1 };
`;

type Round = { encryptMs: number; decryptMs: number };
const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]!;
const rows: string[] = [];
function report(engine: string, rounds: Round[]) {
  const speed = (ms: number) => ((SIZE / MIB) / (ms / 1000)).toFixed(0);
  const enc = median(rounds.map((r) => r.encryptMs));
  const dec = median(rounds.map((r) => r.decryptMs));
  rows.push(`${engine.padEnd(28)} encryptFile ${speed(enc).padStart(5)} MiB/s (${enc.toFixed(0)} ms)   decryptFile ${speed(dec).padStart(5)} MiB/s (${dec.toFixed(0)} ms)`);
}

afterAll(() => {
  // OpenSSL on 10 MiB blocks, the size of one sealed chunk.
  const out = execFileSync('openssl', ['speed', '-evp', 'aes-256-gcm', '-bytes', String(10 * MIB), '-seconds', '2'], {
    stdio: ['ignore', 'pipe', 'ignore'],
  }).toString();
  const kbPerSecond = Number(/aes-256-gcm\s+([\d.]+)k/i.exec(out)?.[1]);
  rows.push(`${'OpenSSL AES-256-GCM (speed)'.padEnd(28)} ${(kbPerSecond * 1000 / MIB).toFixed(0)} MiB/s on 10 MiB blocks`);
  console.log(`\n100 MiB file, median of ${RUNS} runs\n${rows.join('\n')}\n`);
});

test('shell web view (WebKitGTK)', async () => {
  const home = tempDataHome();
  const client = await openClient(home.path);
  try {
    await client.setScriptTimeout(600_000);
    const url = chunkExporting(webDist(), 'crypto', 'encryptFile');
    const rounds: Round[] = [];
    for (let i = 0; i < RUNS; i++) rounds.push(await client.evaluate<Round>(round(url)));
    report('shell web view (WebKitGTK)', rounds);
  } finally {
    await client.close();
    killClientsOf(home.path);
    home.remove();
  }
}, 900_000);

test('Chromium', async () => {
  const server = await serveDist(webDist());
  const browser = await openBrowser();
  try {
    await browser.page.goto(`${server.origin}/terms`);
    const url = chunkExporting(webDist(), 'crypto', 'encryptFile');
    const rounds: Round[] = [];
    for (let i = 0; i < RUNS; i++) rounds.push(await browser.page.evaluate<Round>(asExpression(round(url))));
    report('Chromium', rounds);
  } finally {
    await browser.close();
    await server.close();
  }
}, 900_000);
