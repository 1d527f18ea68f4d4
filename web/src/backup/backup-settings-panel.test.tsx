// @vitest-environment happy-dom
// The backup settings panel against a fake native side: what each action calls, and what it
// leaves alone.
import { render } from 'solid-js/web';
import { afterEach, describe, expect, test, vi } from 'vitest';
import type { Handlers } from '../platform/fake-shell.test-support';
import { typeInto } from '../ui/route.test-support';

const calls: { command: string; args: unknown }[] = [];
let handlers: Handlers = {};

function installShell(extra: Handlers = {}) {
  calls.length = 0;
  handlers = {
    backup_device_info: () => ({ device_id: 'd', device_name: 'Desk', paused: false }),
    backup_list_watched: () => [
      {
        id: 4,
        local_path: '/home/u/Pictures',
        vault_folder_id: 'v',
        enabled: true,
        added_at: '',
        queued: 2,
        done: 5,
        error: 1,
      },
    ],
    backup_status: () => ({ pending: 2, in_flight: 0, done: 5, error: 1 }),
    ...extra,
  };
  const internals = {
    invoke: async (command: string, args: unknown) => {
      calls.push({ command, args });
      const handler = handlers[command];
      if (!handler) throw `${command} not allowed`;
      return handler(args);
    },
    transformCallback: () => 1,
    unregisterCallback: () => {},
  };
  Object.defineProperty(window, '__QVN_INTERNALS__', { value: internals, configurable: true });
  Object.defineProperty(window, 'isQuorvane', { value: true, configurable: true });
}

const { default: Panel } = await import('./BackupSettingsPanel');
const loop = await import('./backup-loop');

const $ = <T extends Element = HTMLElement>(css: string) => document.querySelector(css) as T;
const sent = (command: string) => calls.filter((c) => c.command === command);
// Each action ends with a refresh; the panel has settled once that refresh asked for the status.
async function settled(action: () => void): Promise<void> {
  const before = sent('backup_status').length;
  action();
  await vi.waitFor(() => expect(sent('backup_status').length).toBeGreaterThan(before));
}
let dispose = () => {};

async function mount() {
  const host = document.createElement('div');
  document.body.append(host);
  dispose = render(() => <Panel />, host);
  await vi.waitFor(() => expect($('#backup-counts')?.textContent).toContain('pending'));
  await vi.waitFor(() => expect(sent('backup_status')).toHaveLength(1));
}

afterEach(() => {
  dispose();
  document.body.innerHTML = '';
});

describe('the backup settings panel', () => {
  test('shows the counts and the folders with theirs', async () => {
    installShell();
    await mount();
    await vi.waitFor(() => expect($('#backup-counts').textContent).toContain('failed'));
    expect($('#backup-counts').textContent).toBe(
      '2 pending·0 uploading·5 done·1 failedRetry failed',
    );
    expect($('#backup-folders [data-folder-counts]').textContent).toBe(
      '2 queued · 5 done · 1 failed',
    );
    expect($<HTMLInputElement>('#backup-device-name').value).toBe('Desk');
  });

  test('a cancelled folder dialog adds nothing and leaves no error', async () => {
    installShell({ 'plugin:dialog|open': () => null });
    await mount();
    $('#backup-add-folder').click();
    await vi.waitFor(() => expect(sent('plugin:dialog|open')).toHaveLength(1));
    await vi.waitFor(() => expect($<HTMLButtonElement>('#backup-add-folder').disabled).toBe(false));
    expect(calls.map((c) => c.command)).not.toContain('backup_add_watched');
    expect($('#backup-error')).toBeNull();
  });

  test('a folder already watched shows the native text', async () => {
    installShell({
      'plugin:dialog|open': () => '/home/u/Pictures',
      // The device folder is already known to this page life.
      backup_add_watched: () =>
        Promise.reject('sqlite: UNIQUE constraint failed: watched_folder.local_path'),
    });
    loop.backupFolderCache.set('\u0000Automatic uploads', 'top');
    loop.backupFolderCache.set('top\u0000Desk', 'device');
    await mount();
    $('#backup-add-folder').click();
    await vi.waitFor(() => expect($('#backup-error')).not.toBeNull());
    expect(calls.find((c) => c.command === 'backup_add_watched')?.args).toEqual({
      localPath: '/home/u/Pictures',
      vaultFolderId: 'device',
    });
    expect($('#backup-error').textContent).toBe(
      'sqlite: UNIQUE constraint failed: watched_folder.local_path',
    );
  });

  test('the device name is saved once when the input is left, trimmed', async () => {
    let name = 'Desk';
    installShell({
      backup_device_info: () => ({ device_id: 'd', device_name: name, paused: false }),
      backup_set_device_name: (args: { name: string }) => {
        name = args.name;
        return null;
      },
      backup_scan_now: () => ({ new_items: 0, changed_items: 0, skipped: 0, errors: 0 }),
    });
    await mount();
    const input = $<HTMLInputElement>('#backup-device-name');
    typeInto(input, '  Laptop ');
    await settled(() => input.dispatchEvent(new Event('blur')));
    // The second leave finds the name saved: nothing to send, nothing refreshed.
    input.dispatchEvent(new Event('blur'));
    await settled(() => $('[data-action="rescan"]').click());
    expect(calls.filter((c) => c.command === 'backup_set_device_name').map((c) => c.args)).toEqual([
      { name: 'Laptop' },
    ]);
  });

  test('the row actions call their commands', async () => {
    installShell({
      backup_scan_now: () => ({ new_items: 1, changed_items: 0, skipped: 3, errors: 0 }),
      backup_set_enabled: () => null,
      backup_remove_watched: () => null,
      backup_retry_failed: () => 1,
    });
    await mount();
    await settled(() => $('[data-action="rescan"]').click());
    expect($('#backup-scan-report').textContent).toBe(
      'Scan: 1 new, 0 changed, 3 unchanged, 0 failed',
    );
    const toggle = $<HTMLInputElement>('[data-action="enable"]');
    toggle.checked = false;
    await settled(() => toggle.dispatchEvent(new Event('change', { bubbles: true })));
    await settled(() => $('#backup-retry-failed').click());
    await settled(() => $('[data-action="remove"]').click());
    const actions = calls.filter(
      (c) =>
        !['backup_device_info', 'backup_list_watched', 'backup_status', 'backup_scan_now'].includes(
          c.command,
        ),
    );
    expect(actions).toEqual([
      { command: 'backup_set_enabled', args: { id: 4, enabled: false } },
      { command: 'backup_retry_failed', args: {} },
      { command: 'backup_remove_watched', args: { id: 4 } },
    ]);
  });
});
