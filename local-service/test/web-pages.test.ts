// The web build on the web origin: the page of a share link is index.html, files are served as
// they are, nothing outside the build is reachable, and the API under /apiv2 is unchanged.
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, expect, test } from 'vitest';
import type { RunningService } from '../src/service.ts';
import { send, startTestService, clientHeaders } from './harness.ts';

const root = mkdtempSync(join(tmpdir(), 'qvn-web-pages-'));
const dist = join(root, 'dist');
let service: RunningService;

beforeAll(async () => {
  mkdirSync(join(dist, 'assets'), { recursive: true });
  writeFileSync(join(dist, 'index.html'), '<!doctype html><title>app</title>');
  writeFileSync(join(dist, 'assets', 'app.js'), 'export {};');
  writeFileSync(join(root, 'secret.txt'), 'not for the web');
  service = await startTestService({ webDist: dist });
});
afterAll(async () => {
  await service.close();
  rmSync(root, { recursive: true, force: true });
});

test.each([
  ['/s/abc123', 'text/html; charset=utf-8', '<!doctype html><title>app</title>'],
  ['/assets/app.js', 'text/javascript; charset=utf-8', 'export {};'],
  ['/%2e%2e/secret.txt', 'text/html; charset=utf-8', '<!doctype html><title>app</title>'],
])('GET %s', async (path, type, body) => {
  const answer = await send('GET', `${service.apiOrigin}${path}`);
  expect([answer.status, answer.headers.get('content-type'), answer.bytes.toString()]).toEqual([
    200,
    type,
    body,
  ]);
});

test('the API keeps its own answers', async () => {
  const headers = clientHeaders;
  expect((await send('GET', `${service.apiBase}/no-such-path`, { headers })).status).toBe(501);
  expect((await send('GET', `${service.apiBase}/account/profile`, { headers })).status).toBe(401);
});
