import { describe, expect, test, vi } from 'vitest';
import { fetchAndSave, saveToDevice, type SaveEnvironment } from './save-to-device';

function environment(
  inShell: boolean,
  saveNative: SaveEnvironment['saveNative'] = async () => ({ saved: true, path: '/x' }),
) {
  const told: string[] = [];
  const downloads: Array<{ blob: Blob; name: string }> = [];
  const env: SaveEnvironment = {
    inShell: () => inShell,
    saveNative: vi.fn(saveNative),
    download: (blob, name) => downloads.push({ blob, name }),
    tell: (text) => told.push(text),
  };
  return { env, told, downloads };
}

describe('saveToDevice', () => {
  test.each([
    ['a blob', new Blob(['hi'])],
    ['bytes', new Uint8Array([104, 105])],
    ['a buffer', new Uint8Array([104, 105]).buffer],
  ])(
    'in a browser, %s becomes a download link named as given, else "download"',
    async (_, bytes) => {
      const { env, downloads } = environment(false);
      expect(await saveToDevice(bytes, 'notes.txt', env)).toBe(true);
      expect(await saveToDevice(bytes, '', env)).toBe(true);
      expect(downloads.map((d) => d.name)).toEqual(['notes.txt', 'download']);
      expect(await downloads[0]!.blob.text()).toBe('hi');
    },
  );

  test('in the shell it goes through the save dialog and the file write; a cancel is no failure', async () => {
    const { env, told } = environment(true, async () => ({ saved: false }));
    expect(await saveToDevice(new Uint8Array([1]), 'a.bin', env)).toBe(false);
    expect(env.saveNative).toHaveBeenCalledWith(new Uint8Array([1]), 'a.bin');
    expect(told).toEqual([]);
  });

  test('a failed write is told to the user, not lost', async () => {
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { env, told } = environment(true, async () => {
      throw new Error('Permission denied (os error 13)');
    });
    expect(await saveToDevice(new Uint8Array([1]), 'report.pdf', env)).toBe(false);
    expect(told).toEqual(['Could not save report.pdf: Permission denied (os error 13)']);
    const stringly = environment(true, () => Promise.reject('fs: forbidden path'));
    await saveToDevice(new Uint8Array([1]), 'x', stringly.env);
    expect(stringly.told).toEqual(['Could not save x: fs: forbidden path']);
    logged.mockRestore();
  });
});

describe('fetchAndSave', () => {
  test('saves the body of a good answer', async () => {
    const { env, downloads } = environment(false);
    const fetchFn = vi.fn(async () => new Response('body bytes', { status: 200 }));
    expect(
      await fetchAndSave('http://127.0.0.1/f', 'f.txt', env, fetchFn as unknown as typeof fetch),
    ).toBe(true);
    expect(await downloads[0]!.blob.text()).toBe('body bytes');
  });

  test('fails with "Failed to fetch: " and the status text', async () => {
    const { env } = environment(false);
    const fetchFn = async () => new Response('', { status: 404, statusText: 'Not Found' });
    await expect(
      fetchAndSave('http://127.0.0.1/f', 'f', env, fetchFn as typeof fetch),
    ).rejects.toThrow('Failed to fetch: Not Found');
  });
});
