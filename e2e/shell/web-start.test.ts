// The web application's start-up inside the real shell: the platform bridge knows it is there,
// fetches of network URLs leave through the native HTTP client, fetches of the page's own files
// stay with the web view.
import { readFileSync } from 'node:fs';
import { createServer, type IncomingHttpHeaders, type Server } from 'node:http';
import { join, resolve } from 'node:path';
import { beforeAll, describe, expect, test } from 'vitest';
import { chunkExporting as chunkOf } from '../lib/browser.ts';
import { shellFixture } from '../lib/fixture.ts';
import { element } from '../lib/wait.ts';

// The build embedded in the client under test (the native build's QVN_WEB_DIST).
const dist = resolve(process.env.QVN_WEB_DIST ?? join(import.meta.dirname, '../../web/dist'));
const profile = JSON.parse(
  readFileSync(join(import.meta.dirname, '../../native/config/profiles/local.json'), 'utf8'),
) as { webOrigin: string; bucketOrigin: string };

const chunkExporting = (prefix: string, name: string) => chunkOf(dist, prefix, name);

// A stand-in for the service on one of the hosts the HTTP plugin's scope admits. It sends no
// CORS headers, so only the native client (which knows no CORS) can read its answers.
async function listenOnServiceHost(
  seen: IncomingHttpHeaders[],
): Promise<{ server: Server; origin: string }> {
  for (const origin of [profile.webOrigin, profile.bucketOrigin]) {
    const url = new URL(origin);
    const server = createServer((request, response) => {
      // Only the test's own request: the page's background work (the backup heartbeat, for one)
      // may reach the same host meanwhile.
      if (request.url === '/apiv2/echo') seen.push(request.headers);
      response
        .writeHead(200, { 'Content-Type': 'application/json' })
        .end('{"answered":"natively"}');
    });
    const ok = await new Promise<boolean>((done) => {
      server.once('error', () => done(false));
      server.listen(Number(url.port), url.hostname, () => done(true));
    });
    if (ok) return { server, origin };
  }
  throw new Error(
    `neither ${profile.webOrigin} nor ${profile.bucketOrigin} is free for the stand-in service`,
  );
}

describe('the web application inside the shell', () => {
  const fx = shellFixture({ service: false, scriptTimeoutMs: null });

  beforeAll(async () => {
    await element(fx.session, '[data-page="home"]');
  });

  test('isNativeShell is true', async () => {
    const platform = chunkExporting('platform', 'isNativeShell');
    expect(
      await fx.session.evaluate<boolean>(
        `return (await import(${JSON.stringify(platform)})).isNativeShell();`,
      ),
    ).toBe(true);
  });

  test('a fetch of "/assets/…" is answered by the web view, not the native client', async () => {
    const entry = /<script type="module"[^>]*src="(\/assets\/[^"]+\.js)"/.exec(
      readFileSync(join(dist, 'index.html'), 'utf8'),
    )![1];
    const answer = await fx.session.evaluate<{ status: number; url: string; same: boolean }>(`
      const r = await fetch(${JSON.stringify(entry)});
      return { status: r.status, url: r.url, same: (await r.text()).length === ${readFileSync(join(dist, entry.slice(1)), 'utf8').length} };
    `);
    // The redirected fetch answers with an empty url; the web view's own keeps the page's.
    expect(answer).toEqual({ status: 200, url: `quorvane://localhost${entry}`, same: true });
  });

  test('a fetch of a service URL leaves through the native HTTP client with the client version', async () => {
    const seen: IncomingHttpHeaders[] = [];
    const { server, origin } = await listenOnServiceHost(seen);
    try {
      const answer = await fx.session.evaluate<{ status: number; url: string; body: unknown }>(`
        const r = await fetch(${JSON.stringify(`${origin}/apiv2/echo`)}, { headers: { Accept: 'application/json' } });
        return { status: r.status, url: r.url, body: await r.json() };
      `);
      expect(answer).toEqual({ status: 200, url: '', body: { answered: 'natively' } });
      expect(seen).toHaveLength(1);
      expect(seen[0]['x-client-version']).toBe('0.5.0');
      expect(seen[0].accept).toBe('application/json');
      // No Origin header: the request did not come from the web view's network stack.
      expect(seen[0].origin).toBeUndefined();
    } finally {
      await new Promise((done) => server.close(done));
    }
  });
});
