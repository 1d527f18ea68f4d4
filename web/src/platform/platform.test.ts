import { afterEach, describe, expect, test, vi } from 'vitest';
import { deferred, httpHandlers, installFakeShell, stuckAt } from './fake-shell.test-support';
import {
  googleSignIn,
  isNativeShell,
  openDeviceFile,
  openUrl,
  platformFetch,
  redirectedFetch,
  saveBytesToDevice,
} from './platform';

afterEach(() => vi.unstubAllGlobals());

const fetchArgs = (calls: ReturnType<typeof installFakeShell>['calls']) =>
  calls.find((c) => c.command === 'plugin:http|fetch')?.args as {
    clientConfig: {
      method: string;
      url: string;
      headers: Array<[string, string]>;
      data: number[] | null;
    } & Record<string, unknown>;
  };

describe('isNativeShell', () => {
  test('follows the shell flag and never throws', () => {
    vi.stubGlobal('window', {});
    expect(isNativeShell()).toBe(false);
    installFakeShell();
    expect(isNativeShell()).toBe(true);
    vi.stubGlobal('window', {
      get isQuorvane() {
        throw new Error('no access');
      },
    });
    expect(isNativeShell()).toBe(false);
  });
});

describe('platformFetch', () => {
  test.each([
    ['a plain object', { 'X-One': '1', Accept: 'text/plain' }],
    [
      'a list of pairs',
      [
        ['X-One', '1'],
        ['Accept', 'text/plain'],
      ] as Array<[string, string]>,
    ],
    ['a header object', new Headers({ 'X-One': '1', Accept: 'text/plain' })],
  ])(
    'sends headers given as %s, with the content type the body implies',
    async (_name, headers) => {
      const shell = installFakeShell(httpHandlers());
      await platformFetch('https://api.example/x', { method: 'POST', headers, body: 'hi' });
      const config = fetchArgs(shell.calls).clientConfig;
      // A header object lists its names in lower case and sorted, whatever form they came in.
      expect(config.headers).toEqual([
        ['accept', 'text/plain'],
        ['content-type', 'text/plain;charset=UTF-8'],
        ['x-one', '1'],
      ]);
      expect(config.data).toEqual([104, 105]);
      expect(config.method).toBe('POST');
      expect(config.url).toBe('https://api.example/x');
    },
  );

  test("keeps the caller's content type over the one the body implies", async () => {
    const shell = installFakeShell(httpHandlers());
    await platformFetch('https://api.example/x', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: '{}',
    });
    expect(fetchArgs(shell.calls).clientConfig.headers).toEqual([
      ['content-type', 'application/json'],
    ]);
  });

  test('sends an empty body as null and hands the client options to the native client only', async () => {
    const shell = installFakeShell(httpHandlers());
    await platformFetch('https://api.example/x', { maxRedirections: 3, connectTimeout: 500 });
    const config = fetchArgs(shell.calls).clientConfig;
    expect(config).toMatchObject({
      method: 'GET',
      data: null,
      maxRedirections: 3,
      connectTimeout: 500,
    });
    expect(config.proxy).toBeUndefined();
  });

  test('answers a standard response with the final url, headers and streamed body', async () => {
    const pieces = [
      [104, 101, 0],
      [108, 108, 111, 7],
      [99, 99, 1],
    ];
    const shell = installFakeShell(
      httpHandlers({ status: 201, statusText: 'Created', headers: [['x-a', 'b']] }, pieces),
    );
    const response = await platformFetch('https://api.example/x');
    expect([response.status, response.statusText, response.url]).toEqual([
      201,
      'Created',
      'https://api.example/final',
    ]);
    expect(response.headers.get('x-a')).toBe('b');
    const copy = response.clone();
    expect(copy.url).toBe('https://api.example/final');
    expect(copy.headers.get('x-a')).toBe('b');
    // The flag byte ends each piece; with flag 1 the piece's other bytes are not used.
    expect(await response.text()).toBe('hello');
    expect(await copy.text()).toBe('hello');
    expect(shell.commands()).not.toContain('plugin:http|fetch_cancel_body');
    expect(shell.calls.find((c) => c.command === 'plugin:http|fetch_send')?.args).toEqual({
      rid: 11,
    });
    expect(shell.calls.find((c) => c.command === 'plugin:http|fetch_read_body')?.args).toEqual({
      rid: 22,
    });
  });

  test.each([101, 103, 204, 205, 304])(
    'gives status %i no body and reads nothing',
    async (status) => {
      const shell = installFakeShell(httpHandlers({ status }));
      const response = await platformFetch('https://api.example/x');
      expect(response.status).toBe(status);
      expect(response.body).toBeNull();
      expect(shell.commands()).not.toContain('plugin:http|fetch_read_body');
    },
  );

  test('errors the body with the read failure and cancels the body', async () => {
    const handlers = httpHandlers({}, [[1, 0]]);
    let reads = 0;
    handlers['plugin:http|fetch_read_body'] = () => {
      reads += 1;
      if (reads === 1) return Uint8Array.from([65, 0]);
      throw 'connection reset';
    };
    const shell = installFakeShell(handlers);
    const response = await platformFetch('https://api.example/x');
    await expect(response.text()).rejects.toBe('connection reset');
    expect(shell.calls.filter((c) => c.command === 'plugin:http|fetch_cancel_body')).toEqual([
      { command: 'plugin:http|fetch_cancel_body', args: { rid: 22 }, options: undefined },
    ]);
  });

  test('cancelling the body stream cancels the body in the native client', async () => {
    const shell = installFakeShell(httpHandlers({}, [[65, 0]]));
    const response = await platformFetch('https://api.example/x');
    await response.body!.cancel();
    expect(shell.commands()).toContain('plugin:http|fetch_cancel_body');
  });

  test('a plugin refusal rejects with the plugin error', async () => {
    installFakeShell({});
    await expect(platformFetch('https://elsewhere.example/')).rejects.toBe(
      'plugin:http|fetch not allowed',
    );
  });
});

describe('aborting platformFetch', () => {
  test('an already aborted signal fails before anything is sent', async () => {
    const shell = installFakeShell(httpHandlers());
    const controller = new AbortController();
    controller.abort();
    await expect(
      platformFetch('https://api.example/x', { signal: controller.signal }),
    ).rejects.toThrow('Request cancelled');
    expect(shell.calls).toEqual([]);
  });

  test('an abort while the request is being created cancels it once created', async () => {
    const created = deferred<number>();
    const shell = installFakeShell({
      ...httpHandlers(),
      'plugin:http|fetch': () => created.promise,
    });
    const controller = new AbortController();
    const answer = platformFetch('https://api.example/x', { signal: controller.signal });
    await vi.waitFor(() => expect(shell.commands()).toContain('plugin:http|fetch'));
    controller.abort();
    created.resolve(11);
    await expect(answer).rejects.toThrow('Request cancelled');
    expect(shell.commands()).toEqual(['plugin:http|fetch', 'plugin:http|fetch_cancel']);
    expect(shell.calls[1].args).toEqual({ rid: 11 });
  });

  test('an abort while waiting for the answer rejects at once and cancels the request', async () => {
    const { shell, controller } = stuckAt('plugin:http|fetch_send');
    const answer = platformFetch('https://api.example/x', { signal: controller.signal });
    await vi.waitFor(() => expect(shell.commands()).toContain('plugin:http|fetch_send'));
    controller.abort();
    await expect(answer).rejects.toThrow('Request cancelled');
    expect(shell.commands()).toEqual([
      'plugin:http|fetch',
      'plugin:http|fetch_send',
      'plugin:http|fetch_cancel',
    ]);
  });

  test('an abort while the answer is on its way cancels its body once it arrives', async () => {
    const answered = deferred<unknown>();
    const handlers = httpHandlers();
    const send = handlers['plugin:http|fetch_send']!;
    const shell = installFakeShell({
      ...handlers,
      'plugin:http|fetch_send': (args) => answered.promise.then(() => send(args)),
    });
    const controller = new AbortController();
    const answer = platformFetch('https://api.example/x', { signal: controller.signal });
    await vi.waitFor(() => expect(shell.commands()).toContain('plugin:http|fetch_send'));
    controller.abort();
    await expect(answer).rejects.toThrow('Request cancelled');
    answered.resolve(undefined);
    await vi.waitFor(() =>
      expect(shell.calls.at(-1)).toEqual({
        command: 'plugin:http|fetch_cancel_body',
        args: { rid: 22 },
        options: undefined,
      }),
    );
  });

  test('an abort while the body streams errors it and cancels the body', async () => {
    const { shell, controller } = stuckAt('plugin:http|fetch_read_body');
    const response = await platformFetch('https://api.example/x', { signal: controller.signal });
    const text = response.text();
    await vi.waitFor(() => expect(shell.commands()).toContain('plugin:http|fetch_read_body'));
    controller.abort();
    await expect(text).rejects.toThrow('Request cancelled');
    expect(shell.calls.filter((c) => c.command.startsWith('plugin:http|fetch_cancel'))).toEqual([
      { command: 'plugin:http|fetch_cancel_body', args: { rid: 22 }, options: undefined },
    ]);
  });

  test('an abort after the body has ended sends nothing', async () => {
    const shell = installFakeShell(httpHandlers());
    const controller = new AbortController();
    const response = await platformFetch('https://api.example/x', { signal: controller.signal });
    await response.text();
    controller.abort();
    expect(shell.commands()).toEqual([
      'plugin:http|fetch',
      'plugin:http|fetch_send',
      'plugin:http|fetch_read_body',
    ]);
  });
});

describe('the redirected fetch', () => {
  const viewFetch = () => vi.fn(async () => new Response('from the web view'));

  test.each([
    ['/assets/index.js'],
    ['assets/logo.svg'],
    ['blob:quorvane://localhost/1234'],
    ['data:text/plain,hi'],
    ['http://ipc.localhost/backup_status'],
    ['quorvane://localhost/index.html'],
  ])('leaves %s to the web view', async (url) => {
    const shell = installFakeShell(httpHandlers());
    const original = viewFetch();
    const response = await redirectedFetch(original)(url, { method: 'GET' });
    expect(await response.text()).toBe('from the web view');
    expect(original).toHaveBeenCalledWith(url, { method: 'GET' });
    expect(shell.calls).toEqual([]);
  });

  test.each([
    ['no headers', undefined, '0.5.0'],
    ['a plain object', { 'x-client-version': '9.9.9' }, '9.9.9'],
    ['a list of pairs', [['X-Client-Version', '1.2.3']], '1.2.3'],
    ['a header object', new Headers({ 'X-Client-Version': '4.5.6' }), '4.5.6'],
    ['other headers only', { Accept: 'application/json' }, '0.5.0'],
  ])(
    'with %s sends X-Client-Version %s through the native client',
    async (_name, headers, version) => {
      const shell = installFakeShell(httpHandlers({}, [[123, 125, 0], [1]]));
      const original = viewFetch();
      const response = await redirectedFetch(original)('HTTPS://api.example/x', {
        headers: headers as HeadersInit | undefined,
      });
      expect(original).not.toHaveBeenCalled();
      const sent = new Headers(fetchArgs(shell.calls).clientConfig.headers);
      expect(sent.get('x-client-version')).toBe(version);
      expect(await response.json()).toEqual({});
      expect(response.url).toBe('');
    },
  );

  test("takes a request object's url and headers", async () => {
    const shell = installFakeShell(httpHandlers());
    await redirectedFetch(viewFetch())(
      new Request('http://api.example/r', { headers: { 'X-Mine': 'yes' } }),
    );
    const config = fetchArgs(shell.calls).clientConfig;
    expect(config.url).toBe('http://api.example/r');
    expect(new Headers(config.headers).get('x-mine')).toBe('yes');
    expect(new Headers(config.headers).get('x-client-version')).toBe('0.5.0');
  });

  test('gives a 204 answer no body', async () => {
    installFakeShell(httpHandlers({ status: 204, statusText: 'No Content' }));
    const response = await redirectedFetch(viewFetch())('https://api.example/x');
    expect([response.status, response.statusText, response.body]).toEqual([
      204,
      'No Content',
      null,
    ]);
  });

  test('rejects when the body fails half-way instead of answering an empty body', async () => {
    const handlers = httpHandlers();
    handlers['plugin:http|fetch_read_body'] = () => {
      throw 'body read failed';
    };
    installFakeShell(handlers);
    await expect(redirectedFetch(viewFetch())('https://api.example/x')).rejects.toBe(
      'body read failed',
    );
  });

  test('an abort before the answer rejects with "Request cancelled" and cancels the native request', async () => {
    const { shell, controller } = stuckAt('plugin:http|fetch_send');
    const answer = redirectedFetch(viewFetch())('https://api.example/x', {
      signal: controller.signal,
    });
    await vi.waitFor(() => expect(shell.commands()).toContain('plugin:http|fetch_send'));
    controller.abort();
    await expect(answer).rejects.toThrow('Request cancelled');
    expect(shell.commands()).toContain('plugin:http|fetch_cancel');
  });
});

// The size is the point of these files (more than one 16 MiB piece), not their content: zeros
// with a mark where the second piece starts, cheap to make on a busy machine.
const PIECE_MARK = 42;
function markedBytes(size: number): Uint8Array {
  const bytes = new Uint8Array(size);
  bytes[16 * 1024 * 1024] = PIECE_MARK;
  return bytes;
}

describe('saveBytesToDevice', () => {
  test('answers {saved: false} and writes nothing when the dialog is cancelled', async () => {
    const shell = installFakeShell({ 'plugin:dialog|save': () => null });
    expect(await saveBytesToDevice({ bytes: new Uint8Array([1]), suggestedName: 'a.txt' })).toEqual(
      { saved: false },
    );
    expect(shell.calls).toEqual([
      {
        command: 'plugin:dialog|save',
        args: { options: { defaultPath: 'a.txt' } },
        options: undefined,
      },
    ]);
  });

  test.each([
    ['a byte array', new Uint8Array([1, 2, 3])],
    ['an ArrayBuffer', new Uint8Array([1, 2, 3]).buffer],
    ['a Blob', new Blob([new Uint8Array([1, 2, 3])])],
  ])('writes %s to the chosen path', async (_name, bytes) => {
    const shell = installFakeShell(
      {
        'plugin:dialog|save': () => '/home/me/My File.txt',
        'plugin:fs|write_file': () => null,
      },
      { byteChannel: false },
    );
    expect(
      await saveBytesToDevice({ bytes, suggestedName: 'My File.txt', mimeType: 'text/plain' }),
    ).toEqual({
      saved: true,
      path: '/home/me/My File.txt',
    });
    const write = shell.calls[1];
    expect(write.command).toBe('plugin:fs|write_file');
    expect(Array.from(write.args as Uint8Array)).toEqual([1, 2, 3]);
    expect(write.options).toEqual({
      headers: { path: '%2Fhome%2Fme%2FMy%20File.txt', options: '{}' },
    });
  });

  test('without the byte channel, writes a list of chunks and a large file in pieces: the first replaces the file, the rest are appended', async () => {
    const shell = installFakeShell(
      {
        'plugin:dialog|save': () => '/tmp/big.bin',
        'plugin:fs|write_file': () => null,
      },
      { byteChannel: false },
    );
    const big = markedBytes(17 * 1024 * 1024);
    await saveBytesToDevice({
      bytes: [new Uint8Array([1, 2]).buffer, big],
      suggestedName: 'big.bin',
    });
    const writes = shell.calls.slice(1);
    expect(writes.map((w) => w.command)).toEqual([
      'plugin:fs|write_file',
      'plugin:fs|write_file',
      'plugin:fs|write_file',
    ]);
    expect(
      writes.map((w) => (w.options as { headers: { options: string } }).headers.options),
    ).toEqual(['{}', '{"append":true}', '{"append":true}']);
    const written = writes.map((w) => w.args as Uint8Array);
    expect(written.map((piece) => piece.length)).toEqual([2, 16 * 1024 * 1024, 1024 * 1024]);
    expect(Array.from(written[0]!)).toEqual([1, 2]);
    expect(written[2]![0]).toBe(PIECE_MARK);
  });

  test('without the byte channel, creates an empty file for no bytes', async () => {
    const shell = installFakeShell(
      { 'plugin:dialog|save': () => '/tmp/empty', 'plugin:fs|write_file': () => null },
      { byteChannel: false },
    );
    await saveBytesToDevice({ bytes: [], suggestedName: 'empty' });
    expect(
      shell.calls
        .slice(1)
        .map((w) => [
          (w.args as Uint8Array).length,
          (w.options as { headers: { options: string } }).headers.options,
        ]),
    ).toEqual([[0, '{}']]);
  });

  test('by the byte channel, writes a list of chunks in pieces as the member "data", and empties the list as it goes', async () => {
    const seen: number[] = [];
    const chunks: (ArrayBuffer | Uint8Array)[] = [
      new Uint8Array([1, 2]).buffer,
      markedBytes(17 * 1024 * 1024),
    ];
    const shell = installFakeShell({
      'plugin:dialog|save': () => '/home/me/big.bin',
      'plugin:fs|write_file': () => {
        seen.push(chunks.length);
        return null;
      },
    });
    expect(await saveBytesToDevice({ bytes: chunks, suggestedName: 'big.bin' })).toEqual({
      saved: true,
      path: '/home/me/big.bin',
    });
    const writes = shell.calls.slice(1);
    expect(writes.map((w) => [w.command, w.options])).toEqual(
      Array(3).fill(['plugin:fs|write_file', { byteChannel: true }]),
    );
    const args = writes.map((w) => w.args as { path: string; options: unknown; data: Uint8Array });
    expect(args.map((a) => [a.path, a.options, a.data.length])).toEqual([
      ['/home/me/big.bin', {}, 2],
      ['/home/me/big.bin', { append: true }, 16 * 1024 * 1024],
      ['/home/me/big.bin', { append: true }, 1024 * 1024],
    ]);
    expect(args[2]!.data[0]).toBe(PIECE_MARK);
    // Each chunk has left the list before its own pieces are written.
    expect(seen).toEqual([1, 0, 0]);
    expect(chunks).toEqual([]);
  });

  test('by the byte channel, creates an empty file for no bytes', async () => {
    const shell = installFakeShell({
      'plugin:dialog|save': () => '/tmp/empty',
      'plugin:fs|write_file': () => null,
    });
    await saveBytesToDevice({ bytes: [], suggestedName: 'empty' });
    expect(shell.calls.slice(1).map((w) => w.args)).toEqual([
      { path: '/tmp/empty', options: {}, data: new Uint8Array() },
    ]);
  });

  test('shows the dialog and then refuses a text', async () => {
    const shell = installFakeShell({ 'plugin:dialog|save': () => '/tmp/x' });
    await expect(
      saveBytesToDevice({ bytes: 'text' as unknown as Uint8Array, suggestedName: 'x' }),
    ).rejects.toThrow('saveBytesToDevice: bytes must be Blob, Uint8Array, or ArrayBuffer');
    expect(shell.commands()).toEqual(['plugin:dialog|save']);
  });

  test('rejects with the plugin error when the write fails', async () => {
    installFakeShell({ 'plugin:dialog|save': () => '/tmp/x' });
    await expect(saveBytesToDevice({ bytes: new Uint8Array(), suggestedName: 'x' })).rejects.toBe(
      'plugin:fs|write_file not allowed',
    );
  });
});

describe('openDeviceFile', () => {
  /** A shell whose writes are answered when the test says so; `removed` lists the removals. */
  const slowShell = (byteChannel: boolean) => {
    const replies: ReturnType<typeof deferred<null>>[] = [];
    const shell = installFakeShell(
      {
        'plugin:dialog|save': () => '/tmp/f.bin',
        'plugin:fs|write_file': () => {
          const reply = deferred<null>();
          replies.push(reply);
          return reply.promise;
        },
        'plugin:fs|remove': () => null,
      },
      { byteChannel },
    );
    const appends = () =>
      shell.calls
        .filter((c) => c.command === 'plugin:fs|write_file')
        .map((c) =>
          byteChannel
            ? (c.args as { options: object }).options
            : JSON.parse((c.options as { headers: { options: string } }).headers.options),
        );
    return {
      shell,
      replies,
      appends,
      removed: () => shell.commands().includes('plugin:fs|remove'),
    };
  };

  test.each([
    ['by the byte channel, sent at once', true, 2],
    ['without it, each once the one before it has landed', false, 1],
  ])(
    'writes asked for together go in order, the first replacing the file: %s',
    async (_how, byteChannel, sentAtOnce) => {
      const { replies, appends } = slowShell(byteChannel);
      const file = (await openDeviceFile('f.bin'))!;
      const both = Promise.all([file.write(new Uint8Array([1])), file.write(new Uint8Array([2]))]);
      await vi.waitFor(() => expect(replies).toHaveLength(sentAtOnce));
      replies[0]!.resolve(null);
      await vi.waitFor(() => expect(replies).toHaveLength(2));
      replies[1]!.resolve(null);
      await both;
      expect(appends()).toEqual([{}, { append: true }]);
    },
  );

  test('discard waits for the writes under way, and removes the file only once one has landed', async () => {
    const refused = slowShell(true);
    let file = (await openDeviceFile('f.bin'))!;
    const failed = file.write(new Uint8Array([1]));
    refused.replies[0]!.reject('open /tmp/f.bin: Permission denied');
    await expect(failed).rejects.toBe('open /tmp/f.bin: Permission denied');
    await file.discard();
    // A file the download never wrote is left as it was.
    expect(refused.removed()).toBe(false);

    const landing = slowShell(true);
    file = (await openDeviceFile('f.bin'))!;
    const written = file.write(new Uint8Array([1]));
    const discarded = file.discard();
    await Promise.resolve();
    expect(landing.removed()).toBe(false);
    landing.replies[0]!.resolve(null);
    await Promise.all([written, discarded]);
    expect(landing.removed()).toBe(true);
    await expect(file.write(new Uint8Array([2]))).rejects.toThrow('the file was discarded');
  });
});

describe('the other plugin wrappers', () => {
  test.each([
    ['the bare token text', 'tok', { idToken: 'tok' }],
    ['an object with idToken', { idToken: 'a', email: 'e' }, { idToken: 'a', email: 'e' }],
    ['an object with id_token', { id_token: 'b' }, { idToken: 'b', id_token: 'b' }],
  ])('googleSignIn with %s', async (_name, answer, expected) => {
    const shell = installFakeShell({ 'plugin:google-auth|sign_in': () => answer });
    expect(await googleSignIn()).toEqual(expected);
    const payload = (shell.calls[0].args as { payload: { scopes: string[] } }).payload;
    expect(payload.scopes).toEqual(['openid', 'email', 'profile']);
  });

  test('openUrl returns at once and keeps a failure to itself', async () => {
    const shell = installFakeShell({});
    expect(openUrl('https://example.com/')).toBeUndefined();
    await vi.waitFor(() => expect(shell.calls).toHaveLength(1));
    expect(shell.calls[0]).toMatchObject({
      command: 'plugin:opener|open_url',
      args: { url: 'https://example.com/' },
    });
  });
});
