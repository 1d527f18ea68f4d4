// Opening the real client for a test: its own data folder, its own driver.
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { inPage, until } from './wait.ts';
import { WebDriverSession } from './webdriver.ts';

export const clientBinary =
  process.env.QVN_CLIENT ?? resolve(import.meta.dirname, '../../build/native/src/lib/quorvane');

/** A data folder of its own (XDG_DATA_HOME) for one test; `remove` deletes it. */
export function tempDataHome(): { path: string; remove: () => void } {
  const path = mkdtempSync(join(tmpdir(), 'qvn-e2e-'));
  return { path, remove: () => rmSync(path, { recursive: true, force: true }) };
}

/** `env` adds settings, such as the test-only ones the client honours under --automation. */
export async function openClient(
  dataHome: string,
  env: Record<string, string> = {},
): Promise<WebDriverSession> {
  const session = await WebDriverSession.start({
    binary: clientBinary,
    env: { ...env, XDG_DATA_HOME: dataHome },
  });
  await appPageLoaded(session);
  return session;
}

/** Waits until the window shows the application's own page, loaded completely. */
export function appPageLoaded(session: WebDriverSession): Promise<true> {
  return inPage<true>(
    session,
    "the application's page to load",
    `return (location.protocol === 'quorvane:' && document.readyState === 'complete') ||
       { pending: location.href + ' ' + document.readyState };`,
  );
}

/** The live processes started with `dataHome` as their data folder, with their names. */
function processesOf(dataHome: string): { pid: number; name: string }[] {
  const found: { pid: number; name: string }[] = [];
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      // A process that has exited but is not yet reaped has an empty environment: not counted.
      const env = readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0');
      if (env.includes(`XDG_DATA_HOME=${dataHome}`)) {
        found.push({ pid: Number(pid), name: readFileSync(`/proc/${pid}/comm`, 'utf8').trim() });
      }
    } catch {
      // gone already, or not ours to read
    }
  }
  return found;
}

/** Ends every client process started with `dataHome` as its data folder (left by a failed session). */
export function killClientsOf(dataHome: string): void {
  for (const { pid } of processesOf(dataHome)) {
    try {
      process.kill(pid, 'SIGKILL');
    } catch {
      // gone already
    }
  }
}

/**
 * Waits until the client started with `dataHome` has ended by itself after its window closed:
 * the program and the web view's processes. The web view's network process writes the page's
 * local storage (the page's cookies among it) out on its way out, so a restart that kills it
 * first loses what the page stored last. The session helpers started under the same data folder
 * (the accessibility bus and the like) do not end by themselves; killClientsOf ends them.
 */
export function clientEnded(dataHome: string): Promise<true> {
  const own = (name: string) =>
    name === 'quorvane' || (name.startsWith('WebKit') && name !== 'WebKitWebDriver');
  return until('the client and its web view processes to end', () => {
    const left = processesOf(dataHome).filter((p) => own(p.name));
    return left.length === 0 || { pending: left.map((p) => `${p.name} (${p.pid})`).join(', ') };
  });
}
