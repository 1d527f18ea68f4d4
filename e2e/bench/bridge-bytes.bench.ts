// File bytes across the call bridge in the real window: backup_read_file_bytes and offline_pin of
// 25, 50 and 200 MiB (time, the CPU time of the client and web processes, and the web process's
// peak memory), beside a plain read of the file. The page's call layer takes the shell's byte
// channel; a copy of the program in a folder without web-extension/ beside it (QVN_CLIENT) falls
// back to the JSON arrays over ipc://, and QVN_BENCH_BRIDGE=array measures a plain call through a
// JavaScript array of numbers.
// Prints its figures; run: npm run bench (needs QVN_CLIENT and a web build, under xvfb-run).
import { randomFillSync } from 'node:crypto';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, test } from 'vitest';
import { chunkExporting, webDist } from '../lib/browser.ts';
import { killClientsOf } from '../lib/client.ts';
import {
  openPluginClient,
  pageHelpers,
  pluginHome,
  type PluginHome,
} from '../lib/plugin-client.ts';
import {
  clientProcessOf,
  cpuSeconds,
  peakBytes,
  resetPeak,
  restingBytes,
  webProcessOf,
} from '../lib/process-memory.ts';
import { pageJob } from '../lib/page-job.ts';
import type { WebDriverSession } from '../lib/webdriver.ts';

const MIB = 1024 * 1024;
const SIZES = (process.env.QVN_BENCH_SIZES ?? '25,50,200').split(',').map(Number);
const rows: string[] = [];
let home: PluginHome;
let client: WebDriverSession;
let webPid: number;
let clientPid: number;

beforeAll(async () => {
  home = pluginHome();
  client = await openPluginClient(home);
  await client.setScriptTimeout(600_000);
  webPid = webProcessOf(home.dataHome);
  clientPid = clientProcessOf(home.dataHome);
  rows.push(
    `web process at rest after the page's start: ${(restingBytes(webPid) / MIB).toFixed(0)} MiB`,
  );
  const viaArrays = process.env.QVN_BENCH_BRIDGE === 'array';
  const url = viaArrays ? '' : chunkExporting(webDist(), 'native-invoke', 'invokeNativeBytes');
  const channel = await client.evaluate<boolean>('return !!window.__QVN_INTERNALS__.invokeBytes;');
  rows.push(
    `call layer: ${viaArrays ? 'a JavaScript array of numbers' : channel ? "the page's own, by the byte channel" : "the page's own, JSON arrays over ipc://"}`,
  );
  await client.evaluate(
    `
    const invoke = window.__QVN_INTERNALS__.invoke;
    if (args[0]) {
      const m = await import(args[0]);
      window.__QVN_BENCH_READ__ = (id) => m.invokeNativeBytes('backup_read_file_bytes', { id });
      window.__QVN_BENCH_PIN__ = (fileId, bytes) => m.invokeNative('offline_pin', { fileId, bytes });
    } else {
      window.__QVN_BENCH_READ__ = async (id) => Uint8Array.from(await invoke('backup_read_file_bytes', { id }));
      window.__QVN_BENCH_PIN__ = (fileId, bytes) => invoke('offline_pin', { fileId, bytes: Array.from(bytes) });
    }`,
    url,
  );
}, 120_000);

afterAll(async () => {
  await client?.close();
  killClientsOf(home.dataHome);
  home?.remove();
  console.log(
    `\nfile bytes across the bridge (web process peak beside the file's size)\n${rows.join('\n')}\n`,
  );
});

const fmt = (
  label: string,
  mib: number,
  ms: number,
  m?: { before: number; peak: number; cpu: { client: number; web: number } },
) =>
  `${label.padEnd(34)} ${String(mib).padStart(4)} MiB ${(ms / 1000).toFixed(2).padStart(7)} s` +
  (m === undefined
    ? ''
    : `   CPU client ${m.cpu.client.toFixed(2)} s, web ${m.cpu.web.toFixed(2)} s` +
      `   web process peak ${(m.peak / MIB).toFixed(0).padStart(5)} MiB (${(m.peak / (mib * MIB)).toFixed(2)}x;` +
      ` ${(m.before / MIB).toFixed(0)} MiB before the call, so +${((m.peak - m.before) / (mib * MIB)).toFixed(2)}x)`);

// Runs `body` in the page as a job (see page-job.ts), with the processes' CPU time and the web
// process's peak memory around it.
async function measured<T>(
  body: string,
  ...args: unknown[]
): Promise<{
  value: T;
  ms: number;
  before: number;
  peak: number;
  cpu: { client: number; web: number };
}> {
  const before = restingBytes(webPid);
  resetPeak(webPid);
  const cpu0 = { client: cpuSeconds(clientPid), web: cpuSeconds(webPid) };
  const job = await pageJob<T>(client, body, ...args);
  const cpu = { client: cpuSeconds(clientPid) - cpu0.client, web: cpuSeconds(webPid) - cpu0.web };
  return { ...job, before, peak: peakBytes(webPid), cpu };
}

test('backup_read_file_bytes and offline_pin', async () => {
  const folder = join(home.home, 'bench');
  mkdirSync(folder, { recursive: true });
  for (const mib of SIZES) {
    const data = Buffer.alloc(mib * MIB);
    randomFillSync(data);
    writeFileSync(join(folder, `f${mib}.bin`), data);
  }
  home.addAnswers(folder);
  await client.evaluate(
    `${pageHelpers}
    await invoke('plugin:dialog|open', { options: { directory: true, multiple: false } });
    await invoke('backup_add_watched', { localPath: args[0], vaultFolderId: 'v' });`,
    folder,
  );
  const items = await client.evaluate<{ id: number; relative_path: string }[]>(
    `${pageHelpers} return invoke('backup_take_pending', { limit: -1 });`,
  );
  for (const mib of SIZES) {
    const path = join(folder, `f${mib}.bin`);
    const t0 = performance.now();
    readFileSync(path);
    rows.push(fmt('plain read (Node readFile)', mib, performance.now() - t0));
    const id = items.find((i) => i.relative_path === `f${mib}.bin`)!.id;
    const read = await measured<number>(
      `
        const bytes = await window.__QVN_BENCH_READ__(args[0]);
        window.__QVN_BENCH_BYTES__ = bytes;
        return bytes.length;`,
      id,
    );
    if (read.value !== mib * MIB) throw new Error(`read ${read.value} bytes of ${mib} MiB`);
    rows.push(fmt('backup_read_file_bytes', mib, read.ms, read));
    const pin = await measured<unknown>(
      `
        const bytes = window.__QVN_BENCH_BYTES__;
        window.__QVN_BENCH_BYTES__ = null;
        return window.__QVN_BENCH_PIN__('bench-' + args[0], bytes);`,
      mib,
    );
    rows.push(fmt('offline_pin', mib, pin.ms, pin));
  }
}, 900_000);
