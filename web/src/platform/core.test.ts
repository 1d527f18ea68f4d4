import { afterEach, describe, expect, test, vi } from 'vitest';
import { Channel, Resource, invoke, isQuorvane } from './core';
import { message } from './dialog';

// A stand-in for the shell's start-up script: records calls, delivers callbacks by number.
function installBridge(reply: (command: string, args: unknown) => unknown = () => null) {
  const callbacks = new Map<number, (data: unknown) => void>();
  let next = 1;
  const calls: Array<[string, unknown]> = [];
  const fakeWindow = {
    isQuorvane: true,
    __QVN_INTERNALS__: {
      invoke: vi.fn(async (command: string, args: unknown) => {
        calls.push([command, args]);
        return reply(command, args);
      }),
      transformCallback: (callback: (data: unknown) => void) => {
        const id = next++;
        callbacks.set(id, callback);
        return id;
      },
      unregisterCallback: (id: number) => callbacks.delete(id),
    },
  };
  vi.stubGlobal('window', fakeWindow);
  return { calls, deliver: (id: number, data: unknown) => callbacks.get(id)?.(data) };
}

afterEach(() => vi.unstubAllGlobals());

describe('the core module', () => {
  test('knows whether it runs inside the shell', () => {
    vi.stubGlobal('window', {});
    expect(isQuorvane()).toBe(false);
    installBridge();
    expect(isQuorvane()).toBe(true);
  });

  test('fails clearly outside the shell instead of calling nothing', async () => {
    vi.stubGlobal('window', {});
    await expect(invoke('backup_status')).rejects.toThrow('The native shell is not available');
  });

  test('delivers channel messages in index order whatever order they arrive in', () => {
    const bridge = installBridge();
    const seen: string[] = [];
    const channel = new Channel<string>((m) => seen.push(m));
    bridge.deliver(channel.id, { index: 2, message: 'c' });
    bridge.deliver(channel.id, { index: 0, message: 'a' });
    expect(seen).toEqual(['a']);
    bridge.deliver(channel.id, { index: 1, message: 'b' });
    expect(seen).toEqual(['a', 'b', 'c']);
    expect(JSON.stringify({ onEvent: channel })).toBe(`{"onEvent":"__CHANNEL__:${channel.id}"}`);
  });

  test('closes a resource through the resources route', async () => {
    const bridge = installBridge();
    await new Resource(7).close();
    expect(bridge.calls).toEqual([['plugin:resources|close', { rid: 7 }]]);
  });
});

describe('the dialog module', () => {
  test.each([
    [true, true],
    ['Ok', true],
    ['Yes please', true],
    [false, false],
    ['Cancel', false],
    [null, false],
  ])('message answered %j means OK chosen: %j', async (answer, chosen) => {
    installBridge(() => answer);
    expect(await message('Delete?', { okLabel: 'Yes please', cancelLabel: 'No' })).toBe(chosen);
  });
});

describe('byte arrays of the native commands', () => {
  test('a byte reply is decoded from the streamed response; an error reply rejects with its value', async () => {
    const { invokeForBytes } = await import('./core');
    installBridge((command) =>
      command === 'good'
        ? new Response('[1,2,255]', { headers: { 'Content-Type': 'application/json' } })
        : new Response('"read /x: Is a directory"', {
            status: 400,
            headers: { 'Content-Type': 'application/json' },
          }),
    );
    expect(Array.from((await invokeForBytes('good', { id: 1 }))!)).toEqual([1, 2, 255]);
    await expect(invokeForBytes('bad', { id: 1 })).rejects.toBe('read /x: Is a directory');
  });

  test('byte arguments go as JSON text written from the bytes', async () => {
    const { invokeWithBytes } = await import('./core');
    const bridge = installBridge();
    await invokeWithBytes('offline_pin', { fileId: 'f', bytes: Uint8Array.from([0, 10]) });
    await invokeWithBytes('offline_read', { fileId: 'f' });
    const internals = (
      window as unknown as { __QVN_INTERNALS__: { invoke: ReturnType<typeof vi.fn> } }
    ).__QVN_INTERNALS__;
    const [, body, options] = internals.invoke.mock.calls[0]!;
    expect(new TextDecoder().decode(body as Uint8Array)).toBe('{"fileId":"f","bytes":[0,10]}');
    expect(options).toEqual({ jsonText: true });
    expect(bridge.calls[1]).toEqual(['offline_read', { fileId: 'f' }]);
  });

  test('with the byte channel, byte members and byte replies go by it and plain calls by invoke', async () => {
    const { invokeForBytes, invokeWithBytes } = await import('./core');
    const bridge = installBridge();
    const internals = (window as unknown as { __QVN_INTERNALS__: Record<string, unknown> })
      .__QVN_INTERNALS__;
    const byteCalls: Array<[string, unknown]> = [];
    internals.invokeBytes = async (command: string, args: unknown) => {
      byteCalls.push([command, args]);
      if (command === 'backup_read_file_bytes') return Uint8Array.from([9, 8]);
      if (command === 'offline_read') return null;
      if (command === 'bad') throw 'read /x: Is a directory';
      return null;
    };
    const pinned = Uint8Array.from([0, 10]);
    expect(await invokeWithBytes('offline_pin', { fileId: 'f', bytes: pinned })).toBeNull();
    expect(Array.from((await invokeForBytes('backup_read_file_bytes', { id: 3 }))!)).toEqual([
      9, 8,
    ]);
    expect(await invokeForBytes('offline_read', { fileId: 'f' })).toBeNull();
    await expect(invokeForBytes('bad', {})).rejects.toBe('read /x: Is a directory');
    await invokeWithBytes('offline_unpin', { fileId: 'f' });
    expect(byteCalls[0]).toEqual(['offline_pin', { fileId: 'f', bytes: pinned }]);
    expect((byteCalls[0]![1] as { bytes: Uint8Array }).bytes).toBe(pinned);
    expect(byteCalls.map(([c]) => c)).toEqual([
      'offline_pin',
      'backup_read_file_bytes',
      'offline_read',
      'bad',
    ]);
    expect(bridge.calls).toEqual([['offline_unpin', { fileId: 'f' }]]);
  });
});
