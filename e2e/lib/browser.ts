// The browser end-to-end harness: builds the web application (once per test file), serves the
// build on loopback the way the shell's page server does (every path naming no file gets
// index.html), and drives Debian's Chromium through playwright-core. Nothing downloads a browser.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { tmpdir } from 'node:os';
import { extname, join, normalize, resolve, sep } from 'node:path';
import { chromium, type BrowserContext, type Page } from 'playwright-core';

export const webRoot = resolve(import.meta.dirname, '../../web');
export const chromiumBinary = process.env.QVN_CHROMIUM ?? '/usr/bin/chromium';

let built = false;

/**
 * The web build to test: QVN_WEB_DIST when given (already built, as `make test` does), otherwise
 * web/dist after a fresh `npm run build`.
 */
export function webDist(): string {
  if (process.env.QVN_WEB_DIST) return resolve(process.env.QVN_WEB_DIST);
  if (!built) {
    execFileSync('npm', ['run', 'build'], { cwd: webRoot, stdio: 'pipe' });
    built = true;
  }
  return join(webRoot, 'dist');
}

/** The file under dist/assets of the module that exports `name` under its own name. */
export function chunkExporting(dist: string, prefix: string, name: string): string {
  const dir = join(dist, 'assets');
  const file = readdirSync(dir).find(
    (f) =>
      f.startsWith(`${prefix}-`) &&
      f.endsWith('.js') &&
      new RegExp(`export\\s*\\{[^}]*\\bas ${name}\\b`).test(readFileSync(join(dir, f), 'utf8')),
  );
  if (!file) throw new Error(`no ${prefix} chunk exporting ${name} in ${dir}`);
  return `/assets/${file}`;
}

const CONTENT_TYPES: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.svg': 'image/svg+xml',
  '.webp': 'image/webp',
  '.png': 'image/png',
  '.wasm': 'application/wasm',
  '.txt': 'text/plain; charset=utf-8',
  '.pdf': 'application/pdf',
  '.lottie': 'application/zip',
};

function isFile(path: string): boolean {
  return existsSync(path) && statSync(path).isFile();
}

// The page server's lookup: the path, the path + ".html", the path + "/index.html", index.html.
function resolveAsset(dist: string, urlPath: string): string | null {
  let path: string;
  try {
    path = decodeURIComponent(urlPath);
  } catch {
    return null;
  }
  path = path.replace(/\/+$/, '').replace(/^\/+/, '');
  if (path === '') path = 'index.html';
  const candidates = [path, `${path}.html`, `${path}/index.html`, 'index.html'];
  for (const candidate of candidates) {
    const full = normalize(join(dist, candidate));
    if (full !== dist && !full.startsWith(dist + sep)) continue;
    if (isFile(full)) return full;
  }
  return null;
}

export interface StaticServer {
  origin: string;
  close: () => Promise<void>;
}

/** Serves `dist` on 127.0.0.1 at a free port. */
export async function serveDist(dist: string): Promise<StaticServer> {
  const root = resolve(dist);
  const server: Server = createServer((request, response) => {
    const url = new URL(request.url ?? '/', 'http://localhost');
    const file = resolveAsset(root, url.pathname);
    if (!file) {
      response.writeHead(400, { 'Content-Type': 'text/plain' }).end(`bad path ${url.pathname}`);
      return;
    }
    response.writeHead(200, {
      'Content-Type': CONTENT_TYPES[extname(file)] ?? 'application/octet-stream',
      'Cache-Control': 'no-store',
    });
    response.end(readFileSync(file));
  });
  await new Promise<void>((done) => server.listen(0, '127.0.0.1', done));
  const { port } = server.address() as AddressInfo;
  return {
    origin: `http://127.0.0.1:${port}`,
    close: () => new Promise<void>((done) => server.close(() => done())),
  };
}

export interface BrowserSession {
  context: BrowserContext;
  page: Page;
  close: () => Promise<void>;
}

/** Headless Chromium with background networking off and a fresh profile of its own; `args` adds switches. */
export async function openBrowser(extraArgs: string[] = []): Promise<BrowserSession> {
  if (!existsSync(chromiumBinary)) {
    throw new Error(`${chromiumBinary} is missing: apt-get install -y chromium`);
  }
  const profile = mkdtempSync(join(tmpdir(), 'qvn-chromium-'));
  // A persistent context is how playwright takes a user-data directory of our choosing.
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumBinary,
    headless: true,
    // As in the shell's sessions (see webdriver.ts): the landing page's 3-D header would redraw
    // every frame in software and starve the page under test on a small machine.
    reducedMotion: 'reduce',
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      ...extraArgs,
    ],
  });
  const page = context.pages()[0] ?? (await context.newPage());
  return {
    context,
    page,
    close: async () => {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}
