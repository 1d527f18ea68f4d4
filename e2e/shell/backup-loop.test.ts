// The folder backup end to end in the real shell against the stand-in: a folder added from the
// account dialog's panel (the folder dialog answered by the test setting) is uploaded by the
// page's loop through the real native commands into "Automatic uploads" / device / sub-folders,
// every name sealed; a changed file goes up again; a file that cannot be read ends in "error" and
// "Retry failed" brings it back; signed out, ticks pass and nothing is claimed.
import { createDecipheriv } from 'node:crypto';
import { execFileSync } from 'node:child_process';
import { mkdirSync, renameSync, symlinkSync, writeFileSync } from 'node:fs';
import { hostname } from 'node:os';
import { join } from 'node:path';
import { beforeAll, describe, expect, test } from 'vitest';
import { chunkExporting, webDist } from '../lib/browser.ts';
import { signUpThroughPage } from '../lib/file-flows.ts';
import { shellFixture } from '../lib/fixture.ts';
import { waitFor } from '../lib/page-driver.ts';
import type { StoredItem } from '../lib/service.ts';
import { inPage, until } from '../lib/wait.ts';

const HOLD = 3_600_000;
const output = join(import.meta.dirname, '../output');

function gcmOpen(key: Buffer, iv: Buffer, sealed: Buffer): Buffer {
  const decipher = createDecipheriv('aes-256-gcm', key, iv);
  decipher.setAuthTag(sealed.subarray(sealed.length - 16));
  return Buffer.concat([decipher.update(sealed.subarray(0, sealed.length - 16)), decipher.final()]);
}

/** The sealed file format: chunks of IV, ciphertext and tag, each holding up to 10 MiB. */
function openFile(key: Buffer, sealed: Buffer): Buffer {
  const pieces: Buffer[] = [];
  for (let at = 0; at < sealed.length; at += 10 * 1024 * 1024 + 28) {
    const chunk = sealed.subarray(at, at + 10 * 1024 * 1024 + 28);
    pieces.push(gcmOpen(key, chunk.subarray(0, 12), chunk.subarray(12)));
  }
  return Buffer.concat(pieces);
}

describe('the folder backup in the shell', () => {
  const email = `backup-${Date.now().toString(36)}@example.test`;
  const password = 'Tr0ub4dor&3-backup';
  const fx = shellFixture({ plugins: true });
  const { driver, home } = fx;
  let fek: Buffer;
  let folder: string;
  let loopUrl: string;

  const native = <T>(command: string, args: Record<string, unknown> = {}) =>
    driver.evaluate<T>(`return window.__QVN_INTERNALS__.invoke(args[0], args[1]);`, command, args);
  const pace = (tick: number, heartbeat: number) =>
    inPage<true>(
      driver,
      'the backup loop to take its pace',
      `
      const loop = await import(args[0]);
      loop.TEST_setBackupPace(args[1], args[2]);
      return true;`,
      [loopUrl, tick, heartbeat],
    );
  const ticks = () =>
    driver.evaluate<number>(`return (await import(args[0])).TEST_backupTickCount();`, loopUrl);
  const status = () =>
    native<{ pending: number; in_flight: number; done: number; error: number }>('backup_status');
  const backupDb = () => join(home.dataHome, 'com.quorvane.cloud', 'backup.db');
  const rows = () =>
    execFileSync('sqlite3', [
      backupDb(),
      'SELECT relative_path, status, attempts FROM backup_item ORDER BY relative_path',
    ])
      .toString()
      .trim()
      .split('\n');

  const itemKey = (item: StoredItem) =>
    gcmOpen(
      fek,
      Buffer.from(item.encrypted_file_key_salt, 'hex'),
      Buffer.from(item.encrypted_file_key, 'hex'),
    );
  const nameOf = (item: StoredItem) => {
    const sealed = Buffer.from(item.file_name, 'base64');
    return gcmOpen(itemKey(item), sealed.subarray(0, 12), sealed.subarray(12)).toString('utf8');
  };
  const contentOf = async (item: StoredItem) =>
    openFile(itemKey(item), await fx.service.control.object(`vault/${item.id}`));
  const named = async () =>
    (await fx.service.control.items(email)).map((item) => ({ ...item, name: nameOf(item) }));
  const child = (items: Awaited<ReturnType<typeof named>>, parent: string, name: string) =>
    items.filter((i) => i.parent_id === parent && i.name === name);

  beforeAll(async () => {
    loopUrl = chunkExporting(webDist(), 'backup-loop', 'TEST_setBackupPace');
    folder = join(home.home, 'Pictures');
    mkdirSync(join(folder, 'trips', '2024'), { recursive: true });
    writeFileSync(join(folder, 'a.txt'), 'first version');
    writeFileSync(join(folder, 'trips', 'notes.md'), '# notes');
    writeFileSync(
      join(folder, 'trips', '2024', 'beach.jpg'),
      Buffer.from([0xff, 0xd8, 0xff, 0xe0, 1, 2, 3]),
    );
    writeFileSync(join(folder, 'bad.bin'), 'readable at first');
    writeFileSync(join(home.home, 'elsewhere.bin'), 'not in the folder');
  });

  test('a folder added from the panel goes up sealed under Automatic uploads / device / sub-folders', async () => {
    await signUpThroughPage(driver, email, password, () => fx.service.control.lastCode(email));
    await driver.load('/dashboard');
    await waitFor(driver, '#open_account_dialog', 30_000);
    // The loop holds still until the folder is in place and one of its files cannot be read.
    await pace(HOLD, HOLD);
    const raw = await driver.evaluate<number[]>(
      `
      const vault = await import(args[0]);
      return Array.from(new Uint8Array(await crypto.subtle.exportKey('raw', await vault.loadFek())));`,
      chunkExporting(webDist(), 'key-vault', 'loadFek'),
    );
    fek = Buffer.from(raw);

    home.addAnswers(folder);
    await driver.click('#open_account_dialog');
    await driver.click('#security-collapse-button');
    await driver.click('#backup-add-folder');
    await waitFor(driver, `#backup-folders [data-folder-id]`);
    expect(
      await driver.evaluate<string>(
        `return document.querySelector('#backup-folders [title]').title;`,
      ),
    ).toBe(folder);
    // The device is named after the system it runs on and its host name.
    const deviceName = `Linux \u2014 ${hostname()}`;
    expect((await native<{ device_name: string }>('backup_device_info')).device_name).toBe(
      deviceName,
    );
    expect(
      await driver.evaluate<string>(
        `return document.querySelector('#backup-settings [data-backup-target]').textContent;`,
      ),
    ).toBe(`Automatic uploads / ${deviceName}`);
    expect(
      await driver.evaluate<string>(`return document.getElementById('backup-device-name').value;`),
    ).toBe(deviceName);
    await driver.evaluate(
      `document.getElementById('backup-settings').scrollIntoView({ block: 'center' }); return true;`,
    );
    mkdirSync(output, { recursive: true });
    writeFileSync(join(output, 'shell-backup-panel.png'), await fx.session.screenshot());
    // Swapped for a link in one rename: the queued file can no longer be read.
    symlinkSync(join(home.home, 'elsewhere.bin'), join(home.home, 'link'));
    renameSync(join(home.home, 'link'), join(folder, 'bad.bin'));

    await pace(150, 500);
    const device = (await native<{ device_name: string }>('backup_device_info')).device_name;
    const items = await until('the three readable files in the vault', async () => {
      const all = await named();
      return all.filter((i) => !i.is_folder).length >= 3
        ? all
        : { pending: JSON.stringify(all.map((i) => i.name)) };
    });
    const [top] = child(items, '', 'Automatic uploads');
    expect(top).toBeDefined();
    const [deviceFolder] = child(items, top!.id, device);
    expect(deviceFolder).toBeDefined();
    const [trips] = child(items, deviceFolder!.id, 'trips');
    const [year] = child(items, trips!.id, '2024');
    expect(year).toBeDefined();
    for (const [parent, name, original] of [
      [deviceFolder!.id, 'a.txt', 'first version'],
      [trips!.id, 'notes.md', '# notes'],
      [year!.id, 'beach.jpg', Buffer.from([0xff, 0xd8, 0xff, 0xe0, 1, 2, 3]).toString('latin1')],
    ] as const) {
      const files = child(items, parent, name);
      expect(files, name).toHaveLength(1);
      expect((await contentOf(files[0]!)).toString('latin1')).toBe(original);
    }
    // Every folder carries its own key and no name is stored in the clear.
    for (const item of items) {
      expect(item.file_name).not.toBe(item.name);
      expect(item.encrypted_file_key).toMatch(/^[0-9a-f]{96}$/);
    }
    expect(child(items, deviceFolder!.id, 'a.txt')[0]!.file_type).toBe('document');
    expect(child(items, year!.id, 'beach.jpg')[0]!.file_type).toBe('photo');
  });

  test('a folder that is not there is refused with the reason, and nothing is watched', async () => {
    const missing = join(home.home, 'typed-but-missing');
    home.addAnswers(missing);
    await driver.click('#backup-add-folder');
    await waitFor(driver, '#backup-error');
    expect(
      await driver.evaluate<string>(`return document.getElementById('backup-error').textContent;`),
    ).toBe(`folder not found: ${missing}`);
    expect(await native<unknown[]>('backup_list_watched')).toHaveLength(1);
  });

  test('a file backed up while its folder is open in the file manager shows there without a refresh', async () => {
    const device = (await native<{ device_name: string }>('backup_device_info')).device_name;
    await driver.evaluate(`document.getElementById('account-dialog').open = false; return true;`);
    // Into the device's folder from the root, as the user goes; the folders came from the loop.
    for (const name of ['Automatic uploads', device]) {
      await waitFor(driver, `#user-file-list [data-record-name="${name}"]`, 60_000);
      await driver.click(`#user-file-list [data-record-name="${name}"]`);
    }
    await waitFor(driver, '#user-file-list [data-record-name="a.txt"]', 60_000);
    // This page life stays: no reload between the backup and the file showing.
    await driver.evaluate(`window.__qvnSamePage = true; return true;`);
    writeFileSync(join(folder, 'fresh.txt'), 'backed up while watched');
    await waitFor(driver, '#user-file-list [data-record-name="fresh.txt"]', 90_000);
    expect(await driver.evaluate<boolean>(`return window.__qvnSamePage === true;`)).toBe(true);
    // Back to the panel for the tests that follow.
    await driver.click('#open_account_dialog');
    await waitFor(driver, '#backup-counts');
  });

  test('the heartbeat reached the stand-in with the device and its queue', async () => {
    const info = await native<{ device_id: string; device_name: string }>('backup_device_info');
    const devices = await until('a heartbeat of this device', async () =>
      (await fx.service.control.devices()).find((d) => d.device_id === info.device_id),
    );
    expect(devices).toMatchObject({
      device_name: info.device_name,
      platform: 'linux-x86_64',
      app_version: '0.17.0',
      watched_count: 1,
      folder_id_in_vault: '',
    });
  });

  test('a changed file is uploaded again', async () => {
    writeFileSync(join(folder, 'a.txt'), 'second version, longer');
    const again = await until('the second a.txt in the vault', async () => {
      const all = (await named()).filter((i) => i.name === 'a.txt');
      return all.length === 2 ? all : { pending: `${all.length} copies` };
    });
    expect((await contentOf(again[1]!)).toString()).toBe('second version, longer');
  });

  test('a file that cannot be read ends in "error" after its attempts, and "Retry failed" brings it back', async () => {
    await until('bad.bin in error', async () =>
      rows().includes('bad.bin|error|10') ? true : { pending: rows().join(' ') },
    );
    await waitFor(driver, '#backup-counts [data-count="error"]');
    expect(
      await driver.evaluate<string>(
        `return document.querySelector('#backup-counts [data-count="error"]').textContent;`,
      ),
    ).toBe('1 failed');

    // The same content back as a real file: the scan finds it unchanged, so it stays in "error".
    writeFileSync(join(home.home, 'restored'), 'readable at first');
    renameSync(join(home.home, 'restored'), join(folder, 'bad.bin'));
    await native('backup_scan_now', {
      id: (await native<{ id: number }[]>('backup_list_watched'))[0]!.id,
    });
    expect(rows()).toContain('bad.bin|error|10');

    await driver.click('#backup-retry-failed');
    await until('bad.bin in the vault', async () =>
      (await named()).some((i) => i.name === 'bad.bin') ? true : { pending: rows().join(' ') },
    );
    const [restored] = (await named()).filter((i) => i.name === 'bad.bin');
    expect((await contentOf(restored!)).toString()).toBe('readable at first');
    await until('bad.bin done', async () =>
      rows().some((r) => r.startsWith('bad.bin|done|')) ? true : { pending: rows().join(' ') },
    );
  });

  test('signed out with files pending, ticks pass and nothing is claimed or counted', async () => {
    await pace(HOLD, HOLD);
    writeFileSync(join(folder, 'new1.txt'), 'one');
    writeFileSync(join(folder, 'new2.txt'), 'two');
    await until('two new files queued', async () => {
      const s = await status();
      return s.pending === 2 || { pending: JSON.stringify(s) };
    });
    const before = rows();
    const uploadsBefore = (await fx.service.control.items(email)).length;

    await waitFor(driver, '#account-dialog [data-testid="logout-button"]');
    // Below the dialog's sticky header after the panel's long content.
    await driver.evaluate(
      `document.querySelector('#account-dialog [data-testid="logout-button"]').scrollIntoView({ block: 'center' }); return true;`,
    );
    await driver.click('#account-dialog [data-testid="logout-button"]');
    await inPage(
      driver,
      'the sign-in page',
      `return location.pathname === '/signin' || { pending: location.pathname };`,
    );
    await pace(100, HOLD);
    const start = await ticks();
    await until('five ticks signed out', async () =>
      (await ticks()) >= start + 5 ? true : { pending: `${(await ticks()) - start} ticks` },
    );

    expect(rows()).toEqual(before);
    expect(before.filter((r) => r.startsWith('new'))).toEqual([
      'new1.txt|pending|0',
      'new2.txt|pending|0',
    ]);
    expect(await status()).toMatchObject({ pending: 2, in_flight: 0, error: 0 });
    expect((await fx.service.control.items(email)).length).toBe(uploadsBefore);
    expect(
      await driver.evaluate<string>(
        `return (await import(args[0])).backupWaitingReason();`,
        loopUrl,
      ),
    ).toBe('Backup is waiting for you to sign in: the encryption key is not on this device.');
  });
});
