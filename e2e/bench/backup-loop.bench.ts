// The folder backup in the real shell: one 100 MiB file through the loop end to end (the
// loop's read, seal, folders and upload stages; the read measured alone as well, by the byte
// channel the loop takes and as JSON bytes over ipc:// split into the native side's answer and
// the bytes across the bridge), with the web process's peak memory, beside curl uploading
// the same sealed bytes to the stand-in's bucket; and the idle CPU of the client with three
// watched folders of 20 000 files each over 60 s. Prints its figures; run: npm run bench (needs
// QVN_CLIENT and a web build, under xvfb-run, inside a network namespace of its own).
import { execFileSync } from 'node:child_process';
import { randomFillSync } from 'node:crypto';
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, test } from 'vitest';
import { chunkExporting, webDist } from '../lib/browser.ts';
import { killClientsOf } from '../lib/client.ts';
import { signUpThroughPage } from '../lib/file-flows.ts';
import { shellDriver, waitFor } from '../lib/page-driver.ts';
import { openPluginClient, pageHelpers, pluginHome } from '../lib/plugin-client.ts';
import {
  clientProcessOf,
  cpuSeconds,
  peakBytes,
  resetPeak,
  restingBytes,
  webProcessOf,
} from '../lib/process-memory.ts';
import { serviceUrls, startLocalService } from '../lib/service.ts';
import { pageJob } from '../lib/page-job.ts';
import { inPage } from '../lib/wait.ts';

const MIB = 1024 * 1024;
const rows: string[] = [];
afterAll(() => console.log(`\nfolder backup in the shell\n${rows.join('\n')}\n`));

const s = (ms: number) => `${(ms / 1000).toFixed(2).padStart(7)} s`;

test('one 100 MiB file through the loop', async () => {
  const service = await startLocalService();
  const home = pluginHome();
  const client = await openPluginClient(home);
  try {
    await client.setScriptTimeout(600_000);
    const driver = shellDriver(client);
    const email = `bench-${Date.now().toString(36)}@example.test`;
    await signUpThroughPage(driver, email, 'Tr0ub4dor&3-bench', () =>
      service.control.lastCode(email),
    );
    await driver.load('/dashboard');
    await waitFor(driver, '#open_account_dialog', 60_000);
    const loopUrl = chunkExporting(webDist(), 'backup-loop', 'TEST_setBackupPace');
    const pace = (tick: number) =>
      inPage<true>(
        driver,
        'the loop',
        `(await import(args[0])).TEST_setBackupPace(args[1], 3600000); return true;`,
        [loopUrl, tick],
      );
    await pace(3_600_000);

    const folder = join(home.home, 'big');
    mkdirSync(folder, { recursive: true });
    const data = Buffer.alloc(100 * MIB);
    randomFillSync(data);
    writeFileSync(join(folder, 'big.bin'), data);
    home.addAnswers(folder);
    const webPid = webProcessOf(home.dataHome);
    rows.push(`web process at rest: ${(restingBytes(webPid) / MIB).toFixed(0)} MiB`);
    await client.evaluate(
      `${pageHelpers}
      const loop = await import(args[1]);
      await invoke('plugin:dialog|open', { options: { directory: true, multiple: false } });
      await invoke('backup_add_watched', { localPath: args[0], vaultFolderId: await loop.deviceBackupFolder() });`,
      folder,
      loopUrl,
    );

    // The read alone: by the byte channel, and as JSON over ipc:// split at the reply's first
    // byte (the native side's part, then the bridge's).
    const { value: split } = await pageJob<{
      channelMs: number;
      answerMs: number;
      bridgeMs: number;
    }>(
      client,
      `${pageHelpers}
      const [item] = await invoke('backup_take_pending', { limit: 1 });
      const c0 = performance.now();
      const bytes = window.__QVN_INTERNALS__.invokeBytes
        ? await window.__QVN_INTERNALS__.invokeBytes('backup_read_file_bytes', { id: item.id })
        : null;
      const channelMs = bytes ? performance.now() - c0 : NaN;
      const t0 = performance.now();
      const response = await invoke('backup_read_file_bytes', { id: item.id }, { response: true });
      const t1 = performance.now();
      const reader = response.body.getReader();
      for (;;) { const { done } = await reader.read(); if (done) break; }
      const t2 = performance.now();
      await invoke('backup_mark_error', { id: item.id, error: 'measured' });
      return { channelMs, answerMs: t1 - t0, bridgeMs: t2 - t1 };`,
    );

    resetPeak(webPid);
    const t0 = performance.now();
    await pace(200);
    const stages = await inPage<{
      readMs: number;
      sealMs: number;
      foldersMs: number;
      uploadMs: number;
    }>(
      driver,
      'the file through the loop',
      `return (await import(args[0])).TEST_lastBackupStageTimes() || { pending: 'uploading' };`,
      [loopUrl],
      { ms: 600_000 },
    );
    const total = performance.now() - t0;
    const peak = peakBytes(webPid);
    rows.push(
      `100 MiB through the loop          ${s(total)} end to end, web process peak ${(peak / MIB).toFixed(0)} MiB`,
    );
    rows.push(
      `  read (native answer + bridge)   ${s(stages.readMs)}   (alone: by the byte channel ${s(split.channelMs)};`,
    );
    rows.push(
      `                                             as JSON over ipc:// native answer ${s(split.answerMs)}, bytes across the bridge ${s(split.bridgeMs)})`,
    );
    rows.push(`  seal                            ${s(stages.sealMs)}`);
    rows.push(`  folders                         ${s(stages.foldersMs)}`);
    rows.push(`  upload (init, put, complete)    ${s(stages.uploadMs)}`);

    // curl with the same sealed bytes, to a fresh upload of the same size.
    const stored = (await service.control.items(email)).find((i) => !i.is_folder)!;
    const sealed = await service.control.object(`vault/${stored.id}`);
    const sealedPath = join(tmpdir(), `qvn-bench-sealed-${process.pid}.bin`);
    writeFileSync(sealedPath, sealed);
    const url = await client
      .evaluate<string>(
        `
      const { apiFetch } = await import(args[0]);
      const response = await apiFetch(args[1], { method: 'POST', json: { file_size: args[2], parent_folder_id: '' } });
      return (await response.json()).presigned_url;`,
        chunkExporting(webDist(), 'client', 'apiFetch'),
        `${serviceUrls.apiBase}/vault/uploads`,
        sealed.length,
      )
      .catch(() => '');
    if (url) {
      const c0 = performance.now();
      execFileSync('curl', [
        '-s',
        '-o',
        '/dev/null',
        '-X',
        'PUT',
        '-H',
        'Content-Type: application/octet-stream',
        '--data-binary',
        `@${sealedPath}`,
        url,
      ]);
      rows.push(`  curl PUT of the same sealed bytes ${s(performance.now() - c0)}`);
    }
    rmSync(sealedPath, { force: true });
  } finally {
    await client.close();
    killClientsOf(home.dataHome);
    await service.stop();
    home.remove();
  }
}, 900_000);

test('idle CPU with three watched folders of 20 000 files', async () => {
  const home = pluginHome();
  const client = await openPluginClient(home);
  try {
    await client.setScriptTimeout(600_000);
    const folders = [1, 2, 3].map((n) => join(home.home, `watched-${n}`));
    for (const folder of folders) {
      for (let d = 0; d < 20; d++) {
        mkdirSync(join(folder, `d${d}`), { recursive: true });
        for (let f = 0; f < 1000; f++)
          writeFileSync(join(folder, `d${d}`, `f${f}.txt`), `${d}/${f}`);
      }
      home.addAnswers(folder);
      // The first scan of 20 000 files may take longer than one driver call allows.
      await pageJob(
        client,
        `${pageHelpers}
        await invoke('plugin:dialog|open', { options: { directory: true, multiple: false } });
        const r = await invoke('backup_add_watched', { localPath: args[0], vaultFolderId: 'v' });
        if (typeof r !== 'number') throw new Error(String(r));`,
        folder,
      );
    }
    const status = await client.evaluate<{ pending: number }>(
      `${pageHelpers} return invoke('backup_status');`,
    );
    const shell = clientProcessOf(home.dataHome);
    const web = webProcessOf(home.dataHome);
    // Signed out: the loop ticks every 7000 ms and claims nothing, the watchers wait.
    const a0 = cpuSeconds(shell);
    const w0 = cpuSeconds(web);
    const t0 = Date.now();
    await new Promise((r) => setTimeout(r, 60_000));
    const seconds = (Date.now() - t0) / 1000;
    const shellPct = ((cpuSeconds(shell) - a0) / seconds) * 100;
    const webPct = ((cpuSeconds(web) - w0) / seconds) * 100;
    rows.push(
      `idle over ${seconds.toFixed(0)} s, 3 x 20 000 files watched (${status.pending} pending, signed out):`,
    );
    rows.push(
      `  client process ${shellPct.toFixed(2)} % of one core, web process ${webPct.toFixed(2)} %`,
    );
  } finally {
    await client.close();
    killClientsOf(home.dataHome);
    home.remove();
  }
}, 900_000);
