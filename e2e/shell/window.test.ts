// The real client window under the virtual display, driven through WebKitWebDriver.
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import type { AddressInfo } from 'node:net';
import { join } from 'node:path';
import { describe, expect, test } from 'vitest';
import { clientBinary, killClientsOf, openClient, tempDataHome } from '../lib/client.ts';
import { shellFixture } from '../lib/fixture.ts';
import { WebDriverSession } from '../lib/webdriver.ts';

describe('the client window', () => {
  const fx = shellFixture({ service: false, scriptTimeoutMs: null });

  test('is the window "main" titled "Quorvane" at 800 x 600 showing the local origin', async () => {
    expect(await fx.session.url()).toBe('quorvane://localhost/');
    expect(await fx.session.title()).toBe('Quorvane');
    const rect = await fx.session.windowRect();
    expect([rect.width, rect.height]).toEqual([800, 600]);
    // The X window itself carries the title (the document title could hide a wrong one).
    const tree = execFileSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8' });
    expect(tree).toMatch(/"Quorvane": \("quorvane"/);
  });

  test('serves index.html for client-side routes and for the bare origin', async () => {
    const pages = await fx.session.evaluate<string[]>(`
      const texts = [];
      for (const path of ['/', '/dashboard', '/dashboard/', '/index.html']) {
        const r = await fetch(path);
        texts.push(r.status + ' ' + (await r.text()).includes('<body id="root">'));
      }
      return texts;
    `);
    expect(pages).toEqual(['200 true', '200 true', '200 true', '200 true']);
  });

  test('answers bad paths with a clear error and keeps serving', async () => {
    const answer = await fx.session.evaluate<string[]>(`
      const bad = await fetch('/%zz');
      const good = await fetch('/robots.txt');
      return [bad.status + ' ' + (await bad.text()), await good.text()];
    `);
    expect(answer[0]).toBe('400 malformed percent-escape in path /%zz');
    expect(answer[1]).toBe('User-agent: *');
  });

  test('runs a script carrying the answer nonce and refuses an inline script without it', async () => {
    const ran = await fx.session.evaluate<Record<string, unknown>>(`
      const nonce = document.querySelector('script[nonce]').nonce;
      // The refusal of the script without the nonce is reported as a policy violation.
      const refused = new Promise((r) => document.addEventListener('securitypolicyviolation', r, { once: true }));
      for (const [name, withNonce] of [['withNonce', true], ['withoutNonce', false]]) {
        const s = document.createElement('script');
        if (withNonce) s.nonce = nonce;
        s.textContent = 'window.' + name + ' = true;';
        document.head.append(s);
      }
      await refused;
      return { nonce: nonce.length, withNonce: window.withNonce, withoutNonce: window.withoutNonce ?? null };
    `);
    expect(ran).toEqual({ nonce: 32, withNonce: true, withoutNonce: null });
  });

  test('gives every HTML answer a fresh nonce in its policy', async () => {
    const policies = await fx.session.evaluate<string[]>(`
      const a = await fetch('/'); const b = await fetch('/');
      return [a.headers.get('Content-Security-Policy'), b.headers.get('Content-Security-Policy')];
    `);
    const nonce = (p: string) => /'nonce-([0-9a-f]+)'/.exec(p)?.[1];
    expect(nonce(policies[0])).toBeTruthy();
    expect(nonce(policies[0])).not.toBe(nonce(policies[1]));
    expect(policies[0]).toMatch(
      /^default-src 'none'; script-src 'self' 'wasm-unsafe-eval' 'nonce-/,
    );
  });

  test('answers bridge calls with the key and refuses calls without it', async () => {
    const answers = await fx.session.evaluate<unknown[]>(`
      const call = (cmd, args) => window.__QVN_INTERNALS__.invoke(cmd, args)
        .then((v) => ['ok', v], (e) => ['error', e]);
      const noKey = await fetch('ipc://localhost/' + encodeURIComponent('plugin:app|version'), {
        method: 'POST', body: '{}', headers: { 'Content-Type': 'application/json' },
      });
      const wrongKey = await fetch('ipc://localhost/' + encodeURIComponent('plugin:app|version'), {
        method: 'POST', body: '{}',
        headers: { 'Content-Type': 'application/json', 'Qvn-Invoke-Key': 'guess' },
      });
      return [
        await call('plugin:app|version', {}),
        await call('plugin:fs|read', {}),
        await call('no_such_command', {}),
        [noKey.status, await noKey.json()],
        [wrongKey.status, await wrongKey.json()],
      ];
    `);
    expect(answers).toEqual([
      ['ok', '0.5.0'],
      ['error', expect.stringContaining('plugin:fs|read not allowed')],
      ['error', 'command no_such_command not found'],
      [403, 'missing or wrong invoke key'],
      [403, 'missing or wrong invoke key'],
    ]);
  });

  test('keeps the invoke key from a page script that replaced fetch, Headers and Request', async () => {
    // The script plays a hostile page: before the calls it wraps everything a request passes
    // through and writes down all it can reach from there (arguments, `this`, header entries).
    const result = await fx.session.evaluate<{ seen: string[]; answers: unknown[] }>(`
      const seen = [];
      const originals = { fetch: window.fetch, Headers: window.Headers, Request: window.Request };
      const proto = Headers.prototype;
      const protoMethods = ['set', 'append', 'get', 'has', 'forEach', 'entries', 'keys', 'values'];
      const savedProto = Object.fromEntries(protoMethods.map((m) => [m, proto[m]]));
      const savedIterator = proto[Symbol.iterator];
      const dump = (value, depth = 0) => {
        if (typeof value === 'string') return seen.push(value);
        if (!value || typeof value !== 'object' || depth > 2) return;
        if (value instanceof originals.Headers) {
          return savedProto.forEach.call(value, (v, k) => seen.push(k + ': ' + v));
        }
        if (ArrayBuffer.isView(value) || value instanceof ArrayBuffer) return;
        for (const key of Reflect.ownKeys(value)) {
          if (typeof key === 'string') seen.push(key);
          const d = Object.getOwnPropertyDescriptor(value, key);
          if (d && 'value' in d) dump(d.value, depth + 1);
        }
      };
      for (const m of protoMethods) {
        proto[m] = function (...args) { dump(this); args.forEach((a) => dump(a)); return savedProto[m].apply(this, args); };
      }
      proto[Symbol.iterator] = function () { dump(this); return savedIterator.call(this); };
      window.fetch = function (input, init) { dump(input); dump(init); return originals.fetch.call(this, input, init); };
      window.Headers = class extends originals.Headers { constructor(init) { dump(init); super(init); } };
      window.Request = class extends originals.Request { constructor(input, init) { dump(input); dump(init); super(input, init); } };
      // Members a fetch init may carry: a getter on the prototype would see the init as 'this'.
      const members = ['signal', 'cache', 'credentials', 'integrity', 'keepalive', 'mode', 'priority',
        'redirect', 'referrer', 'referrerPolicy', 'window', 'duplex', 'headers', 'body', 'method'];
      for (const name of [...members, Symbol.iterator]) {
        Object.defineProperty(Object.prototype, name, {
          configurable: true, get() { dump(this); return undefined; },
        });
      }
      const call = (cmd, args, options) => window.__QVN_INTERNALS__.invoke(cmd, args, options)
        .then((v) => ['ok', v], (e) => ['error', String(e)]);
      let answers;
      try {
        answers = [
          await call('plugin:app|version', {}),
          await call('plugin:fs|write_file', new Uint8Array([1]),
            { headers: { path: encodeURIComponent('/qvn-e2e-not-allowed') } }),
        ];
      } finally {
        for (const name of [...members, Symbol.iterator]) delete Object.prototype[name];
        Object.assign(window, originals);
        Object.assign(proto, savedProto);
        proto[Symbol.iterator] = savedIterator;
      }
      return { seen, answers };
    `);
    expect(result.answers).toEqual([
      ['ok', '0.5.0'],
      ['error', expect.stringContaining('/qvn-e2e-not-allowed')],
    ]);
    // The hooks ran (so they were in the way), yet none of them saw the key's name or its value.
    expect(result.seen.length).toBeGreaterThan(0);
    expect(result.seen.filter((s) => /invoke-key|[0-9a-f]{32}/i.test(s))).toEqual([]);
  });

  test('lets the page load no local file by URL', async () => {
    const seen = await fx.session.evaluate<unknown>(`
      const fetched = await fetch('file:///etc/hostname').then(() => 'loaded', () => 'refused');
      const image = await new Promise((resolve) => {
        const img = new Image();
        img.onload = () => resolve('loaded');
        img.onerror = () => resolve('refused');
        img.src = 'file:///usr/share/icons/hicolor/16x16/apps/webkit.png';
      });
      return { fetched, image };
    `);
    expect(seen).toEqual({ fetched: 'refused', image: 'refused' });
    await fx.session.execute(`location.href = 'file:///etc/hostname'; return null;`);
    await new Promise((r) => setTimeout(r, 300));
    expect(await fx.session.url()).toBe('quorvane://localhost/');
  });

  test('offers the page no global API object of the shell', async () => {
    const globals = await fx.session.execute<unknown>(`
      return {
        api: typeof window.quorvane, qvn: typeof window.__QVN__,
        enumerable: Object.keys(window).filter((k) => /qvn|quorvane/i.test(k)),
        shell: window.isQuorvane === true,
      };
    `);
    expect(globals).toEqual({ api: 'undefined', qvn: 'undefined', enumerable: [], shell: true });
  });
});

describe('web storage', () => {
  test('localStorage written by the page is there after a restart', async () => {
    const home = tempDataHome();
    try {
      const first = await openClient(home.path);
      await first.execute(`localStorage.setItem('qvn_e2e', 'kept'); return null;`);
      await first.close();
      const second = await openClient(home.path);
      try {
        expect(await second.execute<string | null>(`return localStorage.getItem('qvn_e2e');`)).toBe(
          'kept',
        );
      } finally {
        await second.close();
      }
    } finally {
      home.remove();
    }
  });
});

describe('automation', () => {
  test('a start without --automation gives WebDriver no session', async () => {
    const home = tempDataHome();
    try {
      await expect(
        WebDriverSession.start({
          binary: clientBinary,
          env: { XDG_DATA_HOME: home.path },
          automation: false,
          sessionTimeoutMs: 8_000,
        }),
      ).rejects.toThrow();
    } finally {
      killClientsOf(home.path);
      home.remove();
    }
  });
});

describe('start-up failures', () => {
  test('an application-data folder that cannot be created ends with exit code 101 and its text', () => {
    const home = tempDataHome();
    try {
      const blocker = join(home.path, 'not-a-folder');
      writeFileSync(blocker, 'a file where the data folder should be');
      const run = spawnSync(clientBinary, [], {
        env: { ...process.env, XDG_DATA_HOME: blocker },
        encoding: 'utf8',
        timeout: 60_000,
      });
      expect(run.status).toBe(101);
      expect(run.stderr).toContain('Failed to setup app: ');
      expect(run.stderr).toContain('backup state init: create appdata dir: ');
    } finally {
      home.remove();
    }
  });

  test('no display to open the window on ends with exit code 101 and its text', () => {
    const env = { ...process.env };
    delete env.DISPLAY;
    delete env.WAYLAND_DISPLAY;
    const run = spawnSync(clientBinary, [], { env, encoding: 'utf8', timeout: 60_000 });
    expect(run.status).toBe(101);
    expect(run.stderr).toContain('error while running application: cannot open the display');
  });

  test('a file named offline where the folder should be ends start-up with its text', () => {
    const home = tempDataHome();
    try {
      mkdirSync(join(home.path, 'com.quorvane.cloud'), { recursive: true });
      writeFileSync(join(home.path, 'com.quorvane.cloud', 'offline'), '');
      const run = spawnSync(clientBinary, [], {
        env: { ...process.env, XDG_DATA_HOME: home.path },
        encoding: 'utf8',
        timeout: 60_000,
      });
      expect(run.status).toBe(101);
      expect(run.stderr).toContain('offline store init: ');
    } finally {
      home.remove();
    }
  });
});

describe('pages of other origins', () => {
  test('get no bridge, and their calls are refused', async () => {
    const home = tempDataHome();
    const server = createServer((_, res) => {
      res.writeHead(200, { 'Content-Type': 'text/html' });
      res.end('<!doctype html><title>elsewhere</title><p>elsewhere</p>');
    });
    await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
    const { port } = server.address() as AddressInfo;
    const client = await openClient(home.path);
    try {
      await client.navigate(`http://127.0.0.1:${port}/`);
      const seen = await client.evaluate<unknown>(`
        const bridge = typeof window.__QVN_INTERNALS__;
        let call;
        try {
          const r = await fetch('ipc://localhost/plugin%3Aapp%7Cversion', {
            method: 'POST', body: '{}', headers: { 'Content-Type': 'application/json' },
          });
          call = r.status;
        } catch (e) {
          call = 'network error';
        }
        return { bridge, call, origin: location.origin };
      `);
      expect(seen).toMatchObject({ bridge: 'undefined', origin: `http://127.0.0.1:${port}` });
      expect([403, 'network error']).toContain((seen as { call: unknown }).call);
    } finally {
      await client.close();
      server.close();
      home.remove();
    }
  });
});
