// The web application's built pages on the web origin, when the stand-in is given a build: the
// public share page that a password link opens lives at the service's web origin, so a browser
// must find it there. Every path naming no file answers index.html, as the shell's page server
// does; nothing outside the build folder is ever read.
import { existsSync, readFileSync, statSync } from 'node:fs';
import type { ServerResponse } from 'node:http';
import { extname, join, normalize, resolve, sep } from 'node:path';

const contentTypes: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.svg': 'image/svg+xml',
  '.webp': 'image/webp',
  '.png': 'image/png',
  '.ico': 'image/x-icon',
  '.wasm': 'application/wasm',
  '.txt': 'text/plain; charset=utf-8',
  '.lottie': 'application/zip',
  '.woff2': 'font/woff2',
};

const isFile = (path: string) => existsSync(path) && statSync(path).isFile();

export function pageFile(dist: string, urlPath: string): string | null {
  const root = resolve(dist);
  let path: string;
  try {
    path = decodeURIComponent(urlPath);
  } catch {
    return null;
  }
  path = path.replace(/^\/+|\/+$/g, '') || 'index.html';
  for (const candidate of [path, 'index.html']) {
    const full = normalize(join(root, candidate));
    if (full !== root && !full.startsWith(root + sep)) continue;
    if (isFile(full)) return full;
  }
  return null;
}

/** Answers a GET or HEAD of a page path from the build; false when the build has no answer. */
export function servePage(
  dist: string,
  method: string,
  urlPath: string,
  res: ServerResponse,
): boolean {
  if (method !== 'GET' && method !== 'HEAD') return false;
  const file = pageFile(dist, urlPath);
  if (!file) return false;
  const body = readFileSync(file);
  res.writeHead(200, {
    'Content-Type': contentTypes[extname(file)] ?? 'application/octet-stream',
    'Content-Length': String(body.length),
    'Cache-Control': 'no-store',
  });
  res.end(method === 'HEAD' ? undefined : body);
  return true;
}
