// The backup commands through the real bridge of the real window: a page script reaches only
// folders the user picked, never reads through a link planted after the scan, finds its claims
// released when the page goes away, and the data folder is the user's alone.
import { mkdirSync, readdirSync, renameSync, statSync, symlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, test } from 'vitest';
import { chunkExporting, webDist } from '../lib/browser.ts';
import { shellFixture } from '../lib/fixture.ts';
import { pageHelpers } from '../lib/plugin-client.ts';
import { clientProcessOf, peakBytes, resetPeak, restingBytes } from '../lib/process-memory.ts';

describe('the backup commands through the bridge', () => {
  const fx = shellFixture({ service: false, plugins: true, scriptTimeoutMs: null });
  const { home } = fx;

  const invoke = (command: string, args: Record<string, unknown> = {}) =>
    fx.session.evaluate<[string, unknown]>(
      `${pageHelpers}
      const r = await call(args[0], args[1]);
      return r[1] instanceof Uint8Array ? [r[0], Array.from(r[1])] : r;`,
      command,
      args,
    );
  const pickFolder = async (path: string) => {
    home.addAnswers(path);
    expect(
      await invoke('plugin:dialog|open', { options: { directory: true, multiple: false } }),
    ).toEqual(['ok', path]);
  };

  test('the data folder and the folders inside it are for the user alone after a start', () => {
    const appData = join(home.dataHome, 'com.quorvane.cloud');
    for (const folder of [appData, join(appData, 'offline'), join(appData, 'webview')]) {
      expect({ folder, mode: (statSync(folder).mode & 0o777).toString(8) }).toEqual({
        folder,
        mode: '700',
      });
    }
  });

  test("what the client and its web view keep is the user's alone; a file saved for the user has the user's mode", async () => {
    // The page's IndexedDB, written by the web view's own processes.
    await fx.session.evaluate<null>(
      `await new Promise((resolve, reject) => {
        const open = indexedDB.open('mode-probe', 1);
        open.onupgradeneeded = () => open.result.createObjectStore('rows');
        open.onsuccess = () => {
          const tx = open.result.transaction('rows', 'readwrite');
          tx.objectStore('rows').put('row', 'key');
          tx.oncomplete = () => { open.result.close(); resolve(null); };
          tx.onerror = () => reject(tx.error);
        };
        open.onerror = () => reject(open.error);
      });
      return null;`,
    );
    await invoke('offline_pin', { fileId: 'mode-probe', bytes: [1, 2, 3] });
    await invoke('backup_set_device_name', { name: 'desk' });
    const appData = join(home.dataHome, 'com.quorvane.cloud');
    const files = (dir: string): string[] =>
      readdirSync(dir, { withFileTypes: true }).flatMap((e) =>
        e.isDirectory() ? files(join(dir, e.name)) : e.isFile() ? [join(dir, e.name)] : [],
      );
    const kept = files(appData);
    for (const name of ['backup.db', 'backup-config.json', join('offline', 'mode-probe')]) {
      expect(kept).toContain(join(appData, name));
    }
    expect(kept.some((f) => f.startsWith(join(appData, 'webview')) && /indexeddb/i.test(f))).toBe(
      true,
    );
    const open = kept
      .map((f) => ({ f, mode: (statSync(f).mode & 0o777).toString(8) }))
      .filter(({ mode }) => mode !== '600');
    expect(open).toEqual([]);

    const saved = join(home.downloads, 'mode-probe.bin');
    expect(
      await fx.session.evaluate<unknown>(
        `${pageHelpers}
        return await call('plugin:fs|write_file', new Uint8Array([7]),
          { headers: { path: encodeURIComponent(args[0]), options: '{}' } });`,
        saved,
      ),
    ).toEqual(['ok', null]);
    expect((statSync(saved).mode & 0o777).toString(8)).toBe((0o666 & ~process.umask()).toString(8));
  });

  test('a folder that was not picked in the folder dialog is not watched', async () => {
    const folder = join(home.home, 'Documents');
    mkdirSync(folder, { recursive: true });
    writeFileSync(join(folder, 'tax.pdf'), 'private');
    expect(await invoke('backup_add_watched', { localPath: folder, vaultFolderId: 'v' })).toEqual([
      'error',
      'local_path must be a folder picked in the folder dialog',
    ]);
    expect(await invoke('backup_list_watched')).toEqual(['ok', []]);

    await pickFolder(folder);
    const [outcome] = await invoke('backup_add_watched', { localPath: folder, vaultFolderId: 'v' });
    expect(outcome).toBe('ok');
    const [, folders] = await invoke('backup_list_watched');
    expect(folders).toMatchObject([{ local_path: folder, queued: 1 }]);
    await invoke('backup_remove_watched', { id: (folders as { id: number }[])[0].id });
  });

  test('a queued file replaced by a link to another file is not read', async () => {
    const folder = join(home.home, 'Pictures');
    const secret = join(home.home, 'secret.txt');
    mkdirSync(folder, { recursive: true });
    writeFileSync(join(folder, 'cat.jpg'), 'cat');
    writeFileSync(secret, 'not for the page');
    await pickFolder(folder);
    expect((await invoke('backup_add_watched', { localPath: folder, vaultFolderId: 'v' }))[0]).toBe(
      'ok',
    );
    const [, items] = await invoke('backup_take_pending', { limit: 2 });
    expect(items).toMatchObject([{ relative_path: 'cat.jpg' }]);
    const id = (items as { id: number }[])[0].id;
    expect(await invoke('backup_read_file_bytes', { id })).toEqual(['ok', [...Buffer.from('cat')]]);

    // Swapped in one rename, as an attacker would, so the watcher has nothing to rescan before.
    symlinkSync(secret, join(home.home, 'link'));
    renameSync(join(home.home, 'link'), join(folder, 'cat.jpg'));
    expect(await invoke('backup_read_file_bytes', { id })).toEqual([
      'error',
      `read ${join(folder, 'cat.jpg')}: Is a symbolic link`,
    ]);
  });

  test("the page's call layer moves bytes both ways as the commands' number arrays", async () => {
    const roundTrip = await fx.session.evaluate<{ same: boolean; missing: unknown }>(
      `const native = await import(args[0]);
      const bytes = Uint8Array.from({ length: 70000 }, (_, i) => (i * 31) % 256);
      await native.invokeNative('offline_pin', { fileId: 'bytes-check', bytes });
      const back = await native.invokeNativeBytes('offline_read', { fileId: 'bytes-check' });
      await native.invokeNative('offline_unpin', { fileId: 'bytes-check' });
      return {
        same: back instanceof Uint8Array && back.length === bytes.length && back.every((b, i) => b === bytes[i]),
        missing: await native.invokeNativeBytes('offline_read', { fileId: 'bytes-check' }),
      };`,
      chunkExporting(webDist(), 'native-invoke', 'invokeNativeBytes'),
    );
    expect(roundTrip).toEqual({ same: true, missing: null });
  });

  test('items claimed by a page are handed out again once that page goes away', async () => {
    const folder = join(home.home, 'Music');
    mkdirSync(folder, { recursive: true });
    writeFileSync(join(folder, 'song.ogg'), 'la');
    await pickFolder(folder);
    expect((await invoke('backup_add_watched', { localPath: folder, vaultFolderId: 'v' }))[0]).toBe(
      'ok',
    );
    const [, claimed] = await invoke('backup_take_pending', { limit: -1 });
    expect(claimed).toMatchObject([{ relative_path: 'song.ogg' }]);
    expect((await invoke('backup_status'))[1]).toMatchObject({ pending: 0 });

    await fx.session.navigate('quorvane://localhost/');
    const [, after] = await invoke('backup_status');
    expect(after).toMatchObject({ in_flight: 0 });
    expect((await invoke('backup_take_pending', { limit: -1 }))[1]).toContainEqual(
      expect.objectContaining({ relative_path: 'song.ogg' }),
    );
  });

  test("after a reload the byte channel is the page's call layer's alone, checked like ipc://", async () => {
    // Runs after the navigation above: the extension puts the channel on every new page.
    const seen = await fx.session.evaluate<unknown>(
      `const internals = window.__QVN_INTERNALS__;
      const native = await import(args[0]);
      const bytes = Uint8Array.from({ length: 300000 }, (_, i) => (i * 7) % 251);
      await native.invokeNative('offline_pin', { fileId: 'channel-check', bytes });
      const back = await internals.invokeBytes('offline_read', { fileId: 'channel-check' });
      await native.invokeNative('offline_unpin', { fileId: 'channel-check' });
      const refused = (command, args) => internals.invokeBytes(command, args).then(() => 'answered', (e) => e);
      return {
        hidden: typeof window.__QVN_BYTE_CHANNEL__,
        channel: typeof internals.invokeBytes,
        same: back instanceof Uint8Array && back.length === bytes.length && back.every((b, i) => b === bytes[i]),
        plugin: await refused('plugin:fs|read_file', { path: '/tmp/x', bytes }),
        unknown: await refused('offline_pinn', { fileId: 'x', bytes }),
      };`,
      chunkExporting(webDist(), 'native-invoke', 'invokeNativeBytes'),
    );
    expect(seen).toEqual({
      hidden: 'undefined',
      channel: 'function',
      same: true,
      plugin: "byte members are accepted only by the application's commands",
      unknown: 'command offline_pinn not found',
    });
  });

  test('byte members the shell refuses cost it no memory; admitted ones about their size, once', async () => {
    const pid = clientProcessOf(home.dataHome);
    const size = 128 * 2 ** 20;
    const growth: Record<string, number> = {};
    for (const [what, command] of [
      ['refused', 'offline_read'],
      ['admitted', 'offline_pin'],
    ] as const) {
      const resting = restingBytes(pid);
      resetPeak(pid);
      const answer = await fx.session.evaluate<unknown>(
        `const bytes = new Uint8Array(args[1]);
        return await window.__QVN_INTERNALS__.invokeBytes(args[0], { fileId: 'big-member', bytes })
          .then((v) => ['ok', v], (e) => ['error', e]);`,
        command,
        size,
      );
      growth[what] = peakBytes(pid) - resting;
      expect(answer).toEqual(
        what === 'refused' ? ['error', 'command offline_read takes no byte members'] : ['ok', null],
      );
    }
    console.log(
      `byte members of 128 MiB: the shell's peak grew by ${(growth.refused! / 2 ** 20).toFixed(0)} MiB ` +
        `for a refused call, ${(growth.admitted! / 2 ** 20).toFixed(0)} MiB for an admitted one`,
    );
    expect(growth.refused).toBeLessThan(32 * 2 ** 20);
    expect(growth.admitted).toBeLessThan(size * 1.5);
    expect(statSync(join(home.dataHome, 'com.quorvane.cloud', 'offline', 'big-member')).size).toBe(
      size,
    );
    expect(await invoke('offline_unpin', { fileId: 'big-member' })).toEqual(['ok', null]);
  });
});
