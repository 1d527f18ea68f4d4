import { describe, expect, test, vi } from 'vitest';
import { createNativeInvoker } from './native-invoke';

describe('invokeNative', () => {
  test('loads the core module once and reuses its invoke', async () => {
    const invoke = vi.fn(async (command: string) => `${command} done`);
    const load = vi.fn(async () => ({ invoke: invoke as never }));
    const { invokeNative } = createNativeInvoker(load, () => true);
    expect(await invokeNative('backup_status')).toBe('backup_status done');
    expect(await invokeNative('offline_list', { a: 1 })).toBe('offline_list done');
    expect(load).toHaveBeenCalledTimes(1);
    expect(invoke).toHaveBeenLastCalledWith('offline_list', { a: 1 });
  });

  test("rejects with the command's error text", async () => {
    const load = async () => ({
      invoke: (async () => {
        throw 'bad file_id';
      }) as never,
    });
    await expect(createNativeInvoker(load, () => true).invokeNative('offline_read')).rejects.toBe(
      'bad file_id',
    );
  });

  test('the offline copy answers null outside the shell and loads nothing', async () => {
    const load = vi.fn();
    const { invokeNativeInShell } = createNativeInvoker(load, () => false);
    expect(await invokeNativeInShell('offline_read', { fileId: 'x' })).toBeNull();
    expect(load).not.toHaveBeenCalled();
  });

  test('a failed load is tried again on the next call', async () => {
    const load = vi
      .fn()
      .mockRejectedValueOnce(new Error('chunk failed'))
      .mockResolvedValueOnce({ invoke: async () => 'ok' });
    const { invokeNative } = createNativeInvoker(load, () => true);
    await expect(invokeNative('x')).rejects.toThrow('chunk failed');
    expect(await invokeNative('x')).toBe('ok');
  });
});
