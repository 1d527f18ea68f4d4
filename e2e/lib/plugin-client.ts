// Opening the real client for the plugin tests: besides its own data folder it gets its own
// home folder (so "$HOME/Downloads" is a temporary folder) and the test-only settings of the
// dialogs and the URL opener, which the client reads only because WebDriver starts it with
// --automation.
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { appPageLoaded, clientBinary } from './client.ts';
import { WebDriverSession } from './webdriver.ts';

export interface PluginHome {
  /** XDG_DATA_HOME of the client. */
  dataHome: string;
  /** HOME of the client. */
  home: string;
  downloads: string;
  /**
   * The file QVN_TEST_DIALOG_ANSWERS names: a JSON list, read again at every dialog; each dialog
   * of the run takes the next entry, so answers are only ever appended.
   */
  answersFile: string;
  /** The file QVN_TEST_OPENER_LOG names: the opened URLs, one a line. */
  openerLog: string;
  /** Appends answers for the dialogs to come. */
  addAnswers(...answers: unknown[]): void;
  openedUrls(): string[];
  remove(): void;
}

export function pluginHome(): PluginHome {
  const root = mkdtempSync(join(tmpdir(), 'qvn-e2e-plugins-'));
  const dataHome = join(root, 'data');
  const home = join(root, 'home');
  const downloads = join(home, 'Downloads');
  mkdirSync(dataHome, { recursive: true });
  mkdirSync(downloads, { recursive: true });
  const answersFile = join(root, 'dialog-answers.json');
  const openerLog = join(root, 'opened-urls.txt');
  writeFileSync(answersFile, '[]');
  const answers: unknown[] = [];
  return {
    dataHome,
    home,
    downloads,
    answersFile,
    openerLog,
    addAnswers: (...more) => {
      answers.push(...more);
      writeFileSync(answersFile, JSON.stringify(answers));
    },
    openedUrls: () =>
      existsSync(openerLog)
        ? readFileSync(openerLog, 'utf8')
            .split('\n')
            .filter((l) => l)
        : [],
    remove: () => rmSync(root, { recursive: true, force: true }),
  };
}

export async function openPluginClient(
  home: PluginHome,
  extraEnv: Record<string, string> = {},
): Promise<WebDriverSession> {
  const session = await WebDriverSession.start({
    binary: clientBinary,
    env: {
      ...extraEnv,
      XDG_DATA_HOME: home.dataHome,
      HOME: home.home,
      QVN_TEST_DIALOG_ANSWERS: home.answersFile,
      QVN_TEST_OPENER_LOG: home.openerLog,
    },
  });
  await appPageLoaded(session);
  return session;
}

/**
 * Page-side helpers, put in front of a test's script: `call` answers ['ok', value] or
 * ['error', error] instead of throwing; `fetchText` and `fetchBytes` run the HTTP plugin's
 * routes the way the page's fetch does.
 */
export const pageHelpers = `
  const invoke = window.__QVN_INTERNALS__.invoke;
  const call = (cmd, args, options) => invoke(cmd, args, options).then((v) => ['ok', v], (e) => ['error', e]);
  const config = (url, extra = {}) => ({ clientConfig: { method: 'GET', url, headers: [], data: null, ...extra } });
  async function readBody(rid) {
    const pieces = [];
    let calls = 0;
    for (;;) {
      const piece = await invoke('plugin:http|fetch_read_body', { rid });
      calls += 1;
      if (piece[piece.length - 1] === 1) break;
      pieces.push(piece.subarray(0, piece.length - 1));
    }
    const size = pieces.reduce((n, p) => n + p.length, 0);
    const all = new Uint8Array(size);
    let at = 0;
    for (const p of pieces) { all.set(p, at); at += p.length; }
    return { bytes: all, calls };
  }
  async function fetchBytes(url, extra) {
    const rid = await invoke('plugin:http|fetch', config(url, extra));
    const response = await invoke('plugin:http|fetch_send', { rid });
    const body = await readBody(response.rid);
    return { ...response, body: body.bytes, calls: body.calls };
  }
  async function fetchText(url, extra) {
    const r = await fetchBytes(url, extra);
    return { ...r, body: new TextDecoder().decode(r.body) };
  }
`;
