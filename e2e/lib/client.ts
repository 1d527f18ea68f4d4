// Opening the real client for a test: its own data folder, its own driver.
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { inPage } from './wait.ts';
import { WebDriverSession } from './webdriver.ts';

export const clientBinary =
  process.env.QVN_CLIENT ?? resolve(import.meta.dirname, '../../build/native/src/lib/quorvane');

/** A data folder of its own (XDG_DATA_HOME) for one test; `remove` deletes it. */
export function tempDataHome(): { path: string; remove: () => void } {
  const path = mkdtempSync(join(tmpdir(), 'qvn-e2e-'));
  return { path, remove: () => rmSync(path, { recursive: true, force: true }) };
}

/** `env` adds settings, such as the test-only ones the client honours under --automation. */
export async function openClient(dataHome: string, env: Record<string, string> = {}): Promise<WebDriverSession> {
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

/** Ends every client process started with `dataHome` as its data folder (left by a failed session). */
export function killClientsOf(dataHome: string): void {
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      const env = readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0');
      if (env.includes(`XDG_DATA_HOME=${dataHome}`)) process.kill(Number(pid), 'SIGKILL');
    } catch {
      // gone already, or not ours to read
    }
  }
}
