// The client sitting still: signed in on the dashboard of an empty vault with nothing to back up,
// the CPU time of the client process and its web process (and, apart, its network process) over
// the 30 s after the dashboard showed (its start-up work) and the 60 s after those, beside a
// bare WebKitGTK window of the same size showing a static page (native/bench's qvn_bare_webview)
// over 60 s after its page loaded, under the same display. The page's timers that fired are
// counted by their delay and the animations still running at the end are named, so a figure
// that grows can be traced to its source. Prints its figures; run: npm run bench (needs
// QVN_CLIENT and a web build, under xvfb-run, inside a network namespace of its own).
import { spawn, type ChildProcess } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { afterAll, test } from 'vitest';
import { killClientsOf, openClient, tempDataHome } from '../lib/client.ts';
import { signUpThroughPage } from '../lib/file-flows.ts';
import { shellDriver, waitFor } from '../lib/page-driver.ts';
import { clientProcessOf, cpuSeconds, webProcessOf } from '../lib/process-memory.ts';
import { startLocalService } from '../lib/service.ts';
import { until } from '../lib/wait.ts';

const WINDOW_MS = 60_000;
const SETTLE_MS = 30_000;
const bareBinary =
  process.env.QVN_BARE_WEBVIEW ??
  resolve(import.meta.dirname, '../../build/native/bench/qvn_bare_webview');

const rows: string[] = [];
afterAll(() => console.log(`\nidle CPU\n${rows.join('\n')}\n`));

/** The network process of the web view started with `dataHome` as its data folder, if any. */
function networkProcessOf(dataHome: string): number | null {
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      if (!readFileSync(`/proc/${pid}/comm`, 'utf8').startsWith('WebKitNetworkPr')) continue;
      if (
        readFileSync(`/proc/${pid}/environ`, 'utf8')
          .split('\0')
          .includes(`XDG_DATA_HOME=${dataHome}`)
      )
        return Number(pid);
    } catch {
      // gone, or not ours
    }
  }
  return null;
}

/** Percent of one core each process used over the window. */
async function measure(pids: (number | null)[], ms: number): Promise<number[]> {
  const cpu = (pid: number | null) => (pid === null ? 0 : cpuSeconds(pid));
  const before = pids.map(cpu);
  const t0 = Date.now();
  await new Promise((r) => setTimeout(r, ms));
  const seconds = (Date.now() - t0) / 1000;
  return pids.map((pid, i) => ((cpu(pid) - before[i]!) / seconds) * 100);
}

const pct = (v: number) => `${v.toFixed(2)} %`;

test('the dashboard at rest beside a bare WebKitGTK window', async () => {
  const service = await startLocalService();
  const home = tempDataHome();
  const bareHome = mkdtempSync(join(tmpdir(), 'qvn-bare-'));
  let bare: ChildProcess | undefined;
  try {
    const session = await openClient(home.path);
    let client: number[];
    let settling: number[];
    let timers: Record<string, number>;
    let animations: string[];
    try {
      const driver = shellDriver(session);
      const email = `idle-${Date.now().toString(36)}@example.test`;
      await signUpThroughPage(driver, email, 'Tr0ub4dor&3-idle', () =>
        service.control.lastCode(email),
      );
      await driver.load('/dashboard');
      await waitFor(driver, '[data-empty-state="vault"]', 60_000);
      // Counts the page's timer callbacks from here on, by their delay.
      await driver.evaluate(
        `window.__fired = {};
         const count = (kind, ms) => { const k = kind + ' ' + (ms || 0) + ' ms'; window.__fired[k] = (window.__fired[k] || 0) + 1; };
         const st = window.setTimeout, si = window.setInterval, raf = window.requestAnimationFrame;
         window.setTimeout = (fn, ms, ...rest) => st((...a) => { count('timeout', ms); return typeof fn === 'function' ? fn(...a) : undefined; }, ms, ...rest);
         window.setInterval = (fn, ms, ...rest) => si((...a) => { count('interval', ms); return typeof fn === 'function' ? fn(...a) : undefined; }, ms, ...rest);
         window.requestAnimationFrame = (fn) => raf((t) => { count('animation frame', 0); fn(t); });
         return true;`,
      );
      const pids = [
        clientProcessOf(home.path),
        webProcessOf(home.path),
        networkProcessOf(home.path),
      ];
      // The first half minute holds the page's start-up work (its code compiled, the file cache
      // opened, the prompt's scan and the top bar's count refreshes); the client at rest is
      // measured after it.
      settling = await measure(pids, SETTLE_MS);
      client = await measure(pids, WINDOW_MS);
      timers = await driver.evaluate<Record<string, number>>(`return window.__fired;`);
      animations = await driver.evaluate<string[]>(
        `return document.getAnimations().filter((a) => a.playState === 'running').map((a) => (a.animationName || a.transitionProperty || a.constructor.name) + ' on ' + (a.effect?.target?.tagName?.toLowerCase() ?? '?') + (a.effect?.target?.className ? '.' + String(a.effect.target.className).split(' ').slice(0, 3).join('.') : ''));`,
      );
    } finally {
      await session.close().catch(() => undefined);
      killClientsOf(home.path);
    }

    bare = spawn(bareBinary, [], {
      env: { ...process.env, XDG_DATA_HOME: bareHome },
      stdio: ['ignore', 'pipe', 'inherit'],
    });
    let said = '';
    bare.stdout!.on('data', (chunk: Buffer) => (said += chunk.toString()));
    await until('the bare window to load its page', () => said.includes('loaded'));
    const barePid = bare.pid!;
    const bareWeb = webProcessOf(bareHome);
    const bareFigures = await measure([barePid, bareWeb, networkProcessOf(bareHome)], WINDOW_MS);

    const [shellPct, webPct, netPct] = client as [number, number, number];
    const [barePct, bareWebPct, bareNetPct] = bareFigures as [number, number, number];
    const [s0, s1, s2] = settling! as [number, number, number];
    rows.push(
      `signed in on the dashboard (empty vault, nothing to back up), the first ${SETTLE_MS / 1000} s after it showed:`,
      `  client ${pct(s0)} + web process ${pct(s1)} = ${pct(s0 + s1)} of one core (network process ${pct(s2)})`,
      `the same dashboard at rest, the ${WINDOW_MS / 1000} s after those:`,
      `  client ${pct(shellPct)} + web process ${pct(webPct)} = ${pct(shellPct + webPct)} of one core (network process ${pct(netPct)})`,
      `  the page's timers that fired: ${
        Object.entries(timers)
          .map(([k, n]) => `${n} x ${k}`)
          .join(', ') || 'none'
      }`,
      `  animations running at its end: ${animations!.join(', ') || 'none'}`,
      `bare WebKitGTK window with a static page, over ${WINDOW_MS / 1000} s:`,
      `  program ${pct(barePct)} + web process ${pct(bareWebPct)} = ${pct(barePct + bareWebPct)} of one core (network process ${pct(bareNetPct)})`,
      `client / bare window (program + web process): ${((shellPct + webPct) / (barePct + bareWebPct)).toFixed(2)}`,
    );
  } finally {
    bare?.kill('SIGTERM');
    killClientsOf(bareHome);
    await service.stop();
    home.remove();
    rmSync(bareHome, { recursive: true, force: true });
  }
}, 600_000);
