// Inside the real shell, the page's API requests reach the local stand-in of the service through
// the native HTTP client: with the client-version header, and with the session cookie from the
// native cookie store, also after the program was closed and started again.
import { join, resolve } from 'node:path';
import { afterAll, beforeAll, expect, test } from 'vitest';
import { chunkExporting as chunkOf } from '../lib/browser.ts';
import { killClientsOf, openClient, tempDataHome } from '../lib/client.ts';
import { serviceUrls, startLocalService, type LocalService } from '../lib/service.ts';
import { accountWithoutCode } from '../lib/account.ts';
import { element } from '../lib/wait.ts';
import type { WebDriverSession } from '../lib/webdriver.ts';

// The build embedded in the client under test (the native build's QVN_WEB_DIST).
const dist = resolve(process.env.QVN_WEB_DIST ?? join(import.meta.dirname, '../../web/dist'));

const chunkExporting = (prefix: string, name: string) => chunkOf(dist, prefix, name);

const home = tempDataHome();
let service: LocalService;
let client: WebDriverSession | undefined;

async function openApp(): Promise<WebDriverSession> {
  const session = await openClient(home.path);
  await element(session, '[data-page="home"]');
  return session;
}

/** Runs apiFetch inside the page and answers the status and JSON body. */
function apiFetchInPage(
  session: WebDriverSession,
  path: string,
  options: Record<string, unknown> = {},
) {
  const module = chunkExporting('client', 'apiFetch');
  return session.evaluate<{ status: number; body: unknown }>(
    `const m = await import(${JSON.stringify(module)});
     const r = await m.apiFetch(args[0], args[1]);
     const text = await r.text();
     return { status: r.status, body: text ? JSON.parse(text) : null };`,
    `${serviceUrls.apiBase}/${path}`,
    options,
  );
}

beforeAll(async () => {
  service = await startLocalService();
});
afterAll(async () => {
  await client?.close();
  killClientsOf(home.path);
  home.remove();
  await service?.stop();
});

test('the session cookie of a sign-in is sent from the native cookie store, also after a restart', async () => {
  const account = accountWithoutCode();
  const { user_id } = await service.control.seedAccount(account.fields);
  client = await openApp();

  const login = await apiFetchInPage(client, 'auth/login', {
    method: 'POST',
    json: { email: account.email, auth_key: account.authKey },
  });
  expect(login.status).toBe(200);
  const first = await apiFetchInPage(client, 'account/profile');
  expect(first).toMatchObject({ status: 200, body: { user_id, email: account.email } });

  await client.close();
  client = undefined;
  await service.control.clearRequests();
  client = await openApp();
  const after = await apiFetchInPage(client, 'account/profile');
  expect(after).toMatchObject({ status: 200, body: { user_id } });

  const profileRequests = (await service.control.requests({ target: 'api' })).filter(
    (r) => r.path === '/apiv2/account/profile',
  );
  expect(profileRequests.length).toBeGreaterThanOrEqual(1);
  for (const request of profileRequests) {
    expect(request.clientVersion).toBe('0.5.0');
    expect(request.session).toEqual({ present: true, userId: user_id });
    // Sent by the native client, not by the web view's network stack.
    expect(request.origin).toBeNull();
  }
});
