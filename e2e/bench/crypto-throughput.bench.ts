// Sealing and opening a 100 MiB file beside the raw cipher, side by side in the same view and the
// same run, in the real shell's web view and in Chromium. The raw cipher (crypto.subtle.encrypt or
// decrypt of ten 10 MiB arrays one after another) is timed twice right before each operation,
// after a pause that lets the engine collect what the measurements before left behind: the
// first run pays for memory the allocator has handed back to the system in the pause (WebKit's
// raw rate swings several-fold with that alone), the second runs on memory already at hand, as
// the operation does after it; the operation's figure is its ratio to that second run, so the
// reference is the cipher at its best and a busy moment weighs on both sides alike. The
// operations: encryptFile of a Blob, encryptPart of its ten parts four at a time (as the
// multipart upload seals them) of an in-memory Blob and of a file picked from disk (the upload's
// case), decryptFile of the sealed Blob and openFileChunks of the sealed bytes (the download's
// path). Beside them the engine's own Blob primitives that every operation on a Blob pays:
// reading ten 10 MiB slices four at a time, and making ten 10 MiB Blobs; OpenSSL's AES-256-GCM
// on the same machine for scale. Prints its figures; run: npm run bench (needs QVN_CLIENT and a
// web build, under xvfb-run).
import { execFileSync } from 'node:child_process';
import { closeSync, mkdtempSync, openSync, rmSync, writeSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, test } from 'vitest';
import { chunkExporting, openBrowser, serveDist, webDist } from '../lib/browser.ts';
import { killClientsOf, openClient, tempDataHome } from '../lib/client.ts';
import { asExpression } from '../lib/page-checks.ts';
import { seededBytes } from '../lib/sealed-files.ts';
import { until } from '../lib/wait.ts';
import type { WebDriverSession } from '../lib/webdriver.ts';

const MIB = 1024 * 1024;
const SIZE = 100 * MIB;
const ROUNDS = 3;
const SEALING = ['encryptFile', 'encryptPart x4', 'encryptPart x4 (picked)'] as const;
const OPENING = ['decryptFile(Blob)', 'openFileChunks'] as const;
const PRIMITIVES = [
  'slice reads x4',
  'slice reads x4 (picked)',
  'sealed slice reads x4',
  'new Blob x10',
] as const;
type Operation = (typeof SEALING)[number] | (typeof OPENING)[number];
type Kind = Operation | (typeof PRIMITIVES)[number] | 'raw encrypt' | 'raw decrypt';

// The plain file on disk, picked in each engine as the upload picks files.
const work = mkdtempSync(join(tmpdir(), 'qvn-crypto-bench-'));
const pickedPath = join(work, 'plain.bin');
{
  const fd = openSync(pickedPath, 'w');
  for (let at = 0; at < SIZE; at += 10 * MIB) writeSync(fd, seededBytes(at / MIB + 1, 10 * MIB));
  closeSync(fd);
}

// A file input of the bench's own: the picked file is kept once the picker hands it over.
const PICKER = `
  const input = document.createElement('input');
  input.type = 'file';
  input.id = 'bench-picker';
  input.addEventListener('change', () => (window.__picked = input.files[0]));
  document.body.append(input);
  return true;`;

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
  if (!window.__picked || window.__picked.size !== file.size) throw new Error('the picked file was not kept');
  window.__bench = { qc, chunk, key, iv, file, picked: window.__picked, sealed, sealedBytes: await sealed.arrayBuffer(),
    sealedChunk: await crypto.subtle.encrypt({ name: 'AES-GCM', iv }, key, chunk) };
  return true;`;

// The pause lets the engine's collector run on its own timers (and Chromium's, asked directly
// where it offers it), so no measurement pays for the garbage of the ones before.
const measure = (kind: Kind, pause: boolean) => `
  const { qc, chunk, key, iv, file, picked, sealed, sealedBytes, sealedChunk } = window.__bench;
  if (${pause}) {
    globalThis.gc?.();
    await new Promise((resolve) => setTimeout(resolve, 300));
  }
  const fourAtATime = async (count, each) => {
    let next = 0;
    await Promise.all([0, 1, 2, 3].map(async () => { while (next < count) await each(next++); }));
  };
  const slices = (blob, size) => fourAtATime(10, (i) => blob.slice(i * size, (i + 1) * size).arrayBuffer());
  const t = performance.now();
  switch (${JSON.stringify(kind)}) {
    case 'raw encrypt':
      for (let i = 0; i < 10; i++) await crypto.subtle.encrypt({ name: 'AES-GCM', iv: crypto.getRandomValues(new Uint8Array(12)) }, key, chunk);
      break;
    case 'encryptFile':
      if ((await qc.encryptFile(file, key)).size !== qc.sealedSize(file.size)) throw new Error('sealed size differs');
      break;
    case 'encryptPart x4':
      await fourAtATime(10, (i) => qc.encryptPart(file, i, key));
      break;
    case 'encryptPart x4 (picked)':
      await fourAtATime(10, (i) => qc.encryptPart(picked, i, key));
      break;
    case 'raw decrypt':
      for (let i = 0; i < 10; i++) await crypto.subtle.decrypt({ name: 'AES-GCM', iv }, key, sealedChunk);
      break;
    case 'decryptFile(Blob)':
      if ((await qc.decryptFile(sealed, key)).size !== file.size) throw new Error('plain size differs');
      break;
    case 'openFileChunks':
      if ((await qc.openFileChunks(sealedBytes, key)).length !== 10) throw new Error('chunk count differs');
      break;
    case 'slice reads x4':
      await slices(file, chunk.length);
      break;
    case 'slice reads x4 (picked)':
      await slices(picked, chunk.length);
      break;
    case 'sealed slice reads x4':
      await slices(sealed, chunk.length + 28);
      break;
    case 'new Blob x10':
      for (let i = 0; i < 10; i++) new Blob([iv, chunk]);
      break;
  }
  return performance.now() - t;`;

const median = (values: number[]) =>
  [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]!;
const rows: string[] = [];

interface Figures {
  ms: Record<Kind, number>;
  /** Per operation: the median over the rounds of the raw cipher's time over the operation's. */
  ratio: Record<Operation, number>;
  /** Per operation: the median raw time measured right before it. */
  rawBefore: Record<Operation, number>;
  /** Per operation: the median raw time of the first run after the pause. */
  rawCold: Record<Operation, number>;
}

/** Every kind once per round, each operation right after its own raw reference. */
async function rounds(run: (body: string) => Promise<number>): Promise<Figures> {
  const times: Partial<Record<Kind, number[]>> = {};
  const ratios: Partial<Record<Operation, number[]>> = {};
  const raws: Partial<Record<Operation, number[]>> = {};
  const colds: Partial<Record<Operation, number[]>> = {};
  const add = <K extends string>(into: Partial<Record<K, number[]>>, kind: K, value: number) =>
    (into[kind] ??= []).push(value);
  for (let round = 0; round < ROUNDS; round++) {
    for (const [operations, raw] of [
      [SEALING, 'raw encrypt'],
      [OPENING, 'raw decrypt'],
    ] as const) {
      for (const operation of operations) {
        add(colds, operation, await run(measure(raw, true)));
        const rawMs = await run(measure(raw, false));
        const ms = await run(measure(operation, false));
        add(times, raw, rawMs);
        add(times, operation, ms);
        add(raws, operation, rawMs);
        add(ratios, operation, rawMs / ms);
      }
    }
    for (const primitive of PRIMITIVES) add(times, primitive, await run(measure(primitive, true)));
  }
  const medians = <K extends string>(of: Partial<Record<K, number[]>>) =>
    Object.fromEntries(Object.entries(of).map(([k, v]) => [k, median(v as number[])])) as Record<
      K,
      number
    >;
  return {
    ms: medians(times),
    ratio: medians(ratios),
    rawBefore: medians(raws),
    rawCold: medians(colds),
  };
}

function report(engine: string, { ms, ratio, rawBefore, rawCold }: Figures): void {
  const rate = (value: number) => `${(SIZE / MIB / (value / 1000)).toFixed(0).padStart(5)} MiB/s`;
  const against = (op: Operation) =>
    `${op} ${rate(ms[op])} (${ratio[op].toFixed(2)}x raw, raw before it ${rate(rawBefore[op]).trim()}, after the pause ${rate(rawCold[op]).trim()})`;
  const pad = ''.padEnd(27);
  rows.push(
    `${engine.padEnd(27)} sealing: raw encrypt ${rate(ms['raw encrypt'])}`,
    ...SEALING.map((op) => `${pad}   ${against(op)}`),
    `${pad} opening: raw decrypt ${rate(ms['raw decrypt'])}`,
    ...OPENING.map((op) => `${pad}   ${against(op)}`),
    `${pad} the engine's Blob I/O: 10 MiB slices read 4 at a time: in-memory Blob ${rate(ms['slice reads x4'])}, ` +
      `picked file ${rate(ms['slice reads x4 (picked)'])}, sealed Blob ${rate(ms['sealed slice reads x4'])}; ` +
      `ten new 10 MiB Blobs ${rate(ms['new Blob x10'])}`,
  );
}

afterAll(() => {
  rmSync(work, { recursive: true, force: true });
  // OpenSSL on 10 MiB blocks, the size of one sealed chunk.
  const out = execFileSync(
    'openssl',
    ['speed', '-evp', 'aes-256-gcm', '-bytes', String(10 * MIB), '-seconds', '2'],
    {
      stdio: ['ignore', 'pipe', 'ignore'],
    },
  ).toString();
  const kbPerSecond = Number(/aes-256-gcm\s+([\d.]+)k/i.exec(out)?.[1]);
  rows.push(
    `${'OpenSSL AES-256-GCM (speed)'.padEnd(27)} ${((kbPerSecond * 1000) / MIB).toFixed(0)} MiB/s on 10 MiB blocks`,
  );
  console.log(
    `\n100 MiB file, median of ${ROUNDS} rounds, each operation right after the raw cipher in the same view (the raw figure of each line is the median of its runs right before the operations)\n${rows.join('\n')}\n`,
  );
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
    await client.evaluate(PICKER);
    await client.setInputFiles('#bench-picker', [pickedPath]);
    await until('the picked file', () => client.evaluate<boolean>('return !!window.__picked;'));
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
  const browser = await openBrowser(['--js-flags=--expose-gc']);
  try {
    await browser.page.goto(`${server.origin}/terms`);
    await browser.page.evaluate(asExpression(PICKER));
    await browser.page.setInputFiles('#bench-picker', pickedPath);
    await browser.page.waitForFunction('!!window.__picked');
    await browser.page.evaluate(
      asExpression(setUp(chunkExporting(webDist(), 'crypto', 'encryptFile'))),
    );
    report('Chromium', await rounds((body) => browser.page.evaluate<number>(asExpression(body))));
  } finally {
    await browser.close();
    await server.close();
  }
}, 1_800_000);
