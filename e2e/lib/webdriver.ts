// A small W3C WebDriver client for WebKitWebDriver, which drives the real client window: the
// driver starts the client with `--automation` and hands its main web view to the session.
import { spawn, type ChildProcess } from 'node:child_process';
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { clickWhenReady, until } from './wait.ts';

export async function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const address = server.address();
      server.close(() => resolve(typeof address === 'object' && address ? address.port : 0));
    });
  });
}

function waitForDriver(base: string): Promise<true> {
  return until(`WebKitWebDriver to answer at ${base}`, () =>
    fetch(`${base}/status`).then(
      (r) => r.ok || { pending: `status ${r.status}` },
      () => ({ pending: 'not listening yet' }),
    ),
  );
}

/**
 * A GTK settings folder that asks for reduced motion, which WebKitGTK hands to the page as
 * prefers-reduced-motion. The landing page's 3-D header otherwise redraws every frame with
 * software GL under the virtual display, most of a core for as long as a signed-out page is
 * open: on a two-core machine that starves the page under test until the web view is given up
 * as hung. No test looks at the header's drawing.
 */
let reducedMotionConfig: string | undefined;
function reducedMotionConfigHome(): string {
  if (!reducedMotionConfig) {
    reducedMotionConfig = mkdtempSync(join(tmpdir(), 'qvn-gtk-config-'));
    mkdirSync(join(reducedMotionConfig, 'gtk-3.0'));
    writeFileSync(
      join(reducedMotionConfig, 'gtk-3.0', 'settings.ini'),
      '[Settings]\ngtk-enable-animations=false\n',
    );
  }
  return reducedMotionConfig;
}

export interface SessionOptions {
  binary: string;
  env?: Record<string, string>;
  args?: string[];
  /** Start the client for automation (the default); false starts it as a user would. */
  automation?: boolean;
  /** How long to wait for the session before giving up. */
  sessionTimeoutMs?: number;
}

/** The last lines the driver and the client wrote to stderr, kept to explain a lost session. */
class StderrTail {
  private lines: string[] = [];
  constructor(private readonly keep = 40) {}
  add(chunk: Buffer): void {
    process.stderr.write(chunk);
    this.lines.push(
      ...chunk
        .toString('utf8')
        .split('\n')
        .filter((line) => line.trim() !== ''),
    );
    if (this.lines.length > this.keep) this.lines.splice(0, this.lines.length - this.keep);
  }
  text(): string {
    return this.lines.join('\n');
  }
}

export class WebDriverSession {
  private constructor(
    private readonly driver: ChildProcess,
    private readonly base: string,
    readonly id: string,
    private readonly stderr: StderrTail,
  ) {}

  static async start(options: SessionOptions): Promise<WebDriverSession> {
    const port = await freePort();
    const driver = spawn('WebKitWebDriver', [`--port=${port}`], {
      env: {
        ...process.env,
        XDG_CONFIG_HOME: reducedMotionConfigHome(),
        // The virtual display has no GPU: WebKit's GL then runs on Mesa's software rasterizer,
        // which crashed the web process now and then on a busy machine (SIGSEGV in swrast_dri,
        // on WebKit's GPU painting and compositor threads). Painting on the CPU, and video frames
        // handed over in system memory rather than by GStreamer's GL elements (the web process
        // crashed once just as a video started), leave GL to the compositor alone.
        WEBKIT_SKIA_ENABLE_CPU_RENDERING: '1',
        WEBKIT_GST_DISABLE_GL_SINK: '1',
        ...options.env,
      },
      stdio: ['ignore', 'ignore', 'pipe'],
    });
    const stderr = new StderrTail();
    driver.stderr?.on('data', (chunk: Buffer) => stderr.add(chunk));
    const base = `http://127.0.0.1:${port}`;
    try {
      await waitForDriver(base);
      const reply = await call(
        base,
        'POST',
        '/session',
        {
          capabilities: {
            alwaysMatch: {
              'webkitgtk:browserOptions': {
                binary: options.binary,
                args: [
                  ...(options.automation === false ? [] : ['--automation']),
                  ...(options.args ?? []),
                ],
              },
            },
          },
        },
        options.sessionTimeoutMs,
      );
      return new WebDriverSession(driver, base, (reply as { sessionId: string }).sessionId, stderr);
    } catch (error) {
      driver.kill();
      throw error;
    }
  }

  private send(method: string, path: string, body?: unknown): Promise<unknown> {
    return call(this.base, method, `/session/${this.id}${path}`, body).catch((error: Error) => {
      // A session that is gone means the client went away: what it last wrote says why.
      if (/invalid session id/.test(error.message)) {
        const exit =
          this.driver.exitCode === null
            ? 'the driver is running'
            : `the driver exited ${this.driver.exitCode}`;
        error.message += `\n(${exit}; the last lines on stderr:)\n${this.stderr.text()}`;
      }
      throw error;
    });
  }

  url(): Promise<string> {
    return this.send('GET', '/url') as Promise<string>;
  }

  navigate(url: string): Promise<unknown> {
    return this.send('POST', '/url', { url });
  }

  title(): Promise<string> {
    return this.send('GET', '/title') as Promise<string>;
  }

  windowRect(): Promise<{ x: number; y: number; width: number; height: number }> {
    return this.send('GET', '/window/rect') as Promise<{
      x: number;
      y: number;
      width: number;
      height: number;
    }>;
  }

  /** How long a script may run before the driver gives up on it (the driver's default is 30 s). */
  setScriptTimeout(ms: number): Promise<unknown> {
    return this.send('POST', '/timeouts', { script: ms });
  }

  /** Runs `script` (a function body) in the page; `return` gives the result. */
  execute<T>(script: string, ...args: unknown[]): Promise<T> {
    return this.send('POST', '/execute/sync', { script, args }) as Promise<T>;
  }

  /** Runs an async function body in the page and waits for the promise it returns. */
  evaluate<T>(body: string, ...args: unknown[]): Promise<T> {
    const script = `const done = arguments[arguments.length - 1];
      (async (...args) => { ${body} })(...Array.from(arguments).slice(0, -1))
        .then((value) => done({ value }), (error) => done({ error: String(error?.message ?? error) }));`;
    return (
      this.send('POST', '/execute/async', { script, args }) as Promise<{
        value?: T;
        error?: string;
      }>
    ).then((r) => {
      if (r.error !== undefined) throw new Error(r.error);
      return r.value as T;
    });
  }

  /**
   * Clicks the first element matching `css` as the user would (a trusted user gesture), once it
   * takes a click (see wait.ts); `ms` bounds the wait.
   */
  click(css: string, ms?: number): Promise<void> {
    return clickWhenReady(
      this,
      css,
      async () => {
        const element = (await this.send('POST', '/element', {
          using: 'css selector',
          value: css,
        })) as Record<string, string>;
        await this.send('POST', `/element/${Object.values(element)[0]}/click`, {});
      },
      { ms },
    );
  }

  /** Runs WebDriver input actions (trusted key presses, pointer moves and clicks), then releases them. */
  async performActions(actions: unknown[]): Promise<void> {
    await this.send('POST', '/actions', { actions });
    await this.send('DELETE', '/actions');
  }

  /** Presses and releases one key as the user would; `key` is a WebDriver key value ("\uE00C" is Escape). */
  pressKey(key: string): Promise<void> {
    return this.performActions([
      {
        type: 'key',
        id: 'keyboard',
        actions: [
          { type: 'keyDown', value: key },
          { type: 'keyUp', value: key },
        ],
      },
    ]);
  }

  /** A trusted click at a point of the viewport. */
  clickAt(x: number, y: number): Promise<void> {
    return this.performActions([
      {
        type: 'pointer',
        id: 'mouse',
        parameters: { pointerType: 'mouse' },
        actions: [
          { type: 'pointerMove', origin: 'viewport', x, y, duration: 0 },
          { type: 'pointerDown', button: 0 },
          { type: 'pointerUp', button: 0 },
        ],
      },
    ]);
  }

  /** The text of the open user prompt (alert, confirm, prompt); fails while none is open. */
  alertText(): Promise<string> {
    return this.send('GET', '/alert/text') as Promise<string>;
  }

  /** Types into the open prompt and accepts it, as the user would. */
  async answerPrompt(text: string): Promise<void> {
    await this.send('POST', '/alert/text', { text });
    await this.send('POST', '/alert/accept', {});
  }

  async screenshot(): Promise<Buffer> {
    return Buffer.from((await this.send('GET', '/screenshot')) as string, 'base64');
  }

  /** Gives the file input matching `css` files from disk, as the file chooser would. */
  async setInputFiles(css: string, paths: string[]): Promise<void> {
    const found = (await this.send('POST', '/element', {
      using: 'css selector',
      value: css,
    })) as Record<string, string>;
    const id = Object.values(found)[0];
    await this.send('POST', `/element/${id}/value`, { text: paths.join('\n') });
  }

  /** Ends the driver without asking it anything: for a client that was killed under it. */
  async abandon(): Promise<void> {
    await new Promise<void>((resolve) => {
      if (this.driver.exitCode !== null) return resolve();
      this.driver.once('exit', () => resolve());
      this.driver.kill('SIGKILL');
    });
  }

  /** Ends the session; the driver closes the window and the client exits. */
  async close(): Promise<void> {
    try {
      await this.send('DELETE', '');
    } finally {
      await new Promise<void>((resolve) => {
        if (this.driver.exitCode !== null) return resolve();
        this.driver.once('exit', () => resolve());
        this.driver.kill();
      });
    }
  }
}

async function call(
  base: string,
  method: string,
  path: string,
  body?: unknown,
  timeoutMs = 60_000,
): Promise<unknown> {
  const response = await fetch(base + path, {
    method,
    signal: AbortSignal.timeout(timeoutMs),
    headers: body === undefined ? undefined : { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const reply = (await response.json()) as { value: unknown };
  const value = reply.value as { error?: string; message?: string } | null;
  if (!response.ok || (value && typeof value === 'object' && 'error' in value && value.error)) {
    throw new Error(`WebDriver ${method} ${path}: ${value?.error}: ${value?.message}`);
  }
  return reply.value;
}
