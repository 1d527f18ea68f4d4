// @vitest-environment happy-dom
// The parts of the bridge that need a DOM: reading files for the share sheet, and the one-time
// replacement of a window's fetch.
import { afterEach, describe, expect, test, vi } from 'vitest';
import { installFakeShell } from './fake-shell.test-support';
import { canShare, canShareData, installFetchRedirect, share } from './platform';

afterEach(() => vi.unstubAllGlobals());

describe('share', () => {
  test('sends every file as Base64 with its name and type once all are read', async () => {
    const shell = installFakeShell({ 'plugin:share-sheet|share': () => null });
    await share({
      title: 'T',
      text: 'hello',
      url: 'https://example.com/',
      files: [
        new File(['hi'], 'a.txt', { type: 'text/plain' }),
        new File([new Uint8Array([0, 255])], 'b.bin'),
      ],
    });
    expect(shell.calls).toEqual([
      {
        command: 'plugin:share-sheet|share',
        args: {
          options: {
            title: 'T',
            text: 'hello',
            url: 'https://example.com/',
            files: [
              { data: 'aGk=', name: 'a.txt', mimeType: 'text/plain' },
              { data: 'AP8=', name: 'b.bin', mimeType: 'application/octet-stream' },
            ],
          },
        },
        options: undefined,
      },
    ]);
  });

  test('leaves files out when the caller gives none and rejects with the plugin error', async () => {
    const shell = installFakeShell({});
    await expect(share({ text: 'x' })).rejects.toBe('plugin:share-sheet|share not allowed');
    expect(shell.calls[0].args).toEqual({
      options: { text: 'x', title: undefined, url: undefined },
    });
    expect([canShare(), canShareData({ text: 'x' })]).toEqual([true, true]);
  });
});

describe('installFetchRedirect', () => {
  test('replaces fetch once; later calls change nothing', async () => {
    const original = vi.fn(async () => new Response('view'));
    const target = { fetch: original as typeof fetch };
    expect(installFetchRedirect(target)).toBe(true);
    const replaced = target.fetch;
    expect(replaced).not.toBe(original);
    expect(installFetchRedirect(target)).toBe(false);
    expect(target.fetch).toBe(replaced);
    expect(await (await target.fetch('/assets/x.js')).text()).toBe('view');
    expect(original).toHaveBeenCalledOnce();
  });
});
