// The page's API requests reach the local stand-in of the service from a real browser: the
// client-version header arrives, and the session cookie set by the sign-in answer goes with the
// next request (the page and the API are on one site, so the SameSite=Lax cookie travels).
import { expect, test } from 'vitest';
import { chunkExporting } from '../lib/browser.ts';
import { chromiumFixture } from '../lib/fixture.ts';
import { serviceUrls } from '../lib/service.ts';
import { accountWithoutCode } from '../lib/account.ts';

const fx = chromiumFixture();

test('apiFetch signs in and reads the profile with the client version and the session cookie', async () => {
  const account = accountWithoutCode();
  const { user_id } = await fx.service.control.seedAccount(account.fields);
  const { page } = fx.browser;
  await page.goto(`${fx.server.origin}/`);
  await page.locator('[data-page="home"]').waitFor();
  await fx.service.control.clearRequests();

  const client = chunkExporting(fx.dist, 'client', 'apiFetch');
  // A string, so the test runner's module transform leaves the page's import() alone.
  const answers = await page.evaluate<{
    login: number;
    profile: number;
    email: string;
  }>(`(async () => {
    const m = await import(${JSON.stringify(client)});
    const api = ${JSON.stringify(serviceUrls.apiBase)};
    const login = await m.apiFetch(api + '/auth/login', {
      method: 'POST',
      json: { email: ${JSON.stringify(account.email)}, auth_key: ${JSON.stringify(account.authKey)} },
    });
    const profile = await m.apiFetch(api + '/account/profile');
    return { login: login.status, profile: profile.status, email: (await profile.json()).email };
  })()`);
  expect(answers).toEqual({ login: 200, profile: 200, email: account.email });

  // The page's own background requests may reach the stand-in too; look at ours only.
  const seen = (await fx.service.control.requests({ target: 'api' })).filter(
    (r) =>
      ['/apiv2/auth/login', '/apiv2/account/profile'].includes(r.path) && r.method !== 'OPTIONS',
  );
  expect(seen.map((r) => [r.method, r.path, r.status, r.clientVersion, r.origin])).toEqual([
    ['POST', '/apiv2/auth/login', 200, '0.5.0', fx.server.origin],
    ['GET', '/apiv2/account/profile', 200, '0.5.0', fx.server.origin],
  ]);
  expect(seen[0]!.session.present).toBe(false);
  expect(seen[1]!.session).toEqual({ present: true, userId: user_id });
  // The cookie is HttpOnly: the page itself cannot read it.
  expect(await page.evaluate(() => document.cookie)).not.toContain('qvn_session');
});

test('a 401 from the stand-in ends in the "Session expired" error of apiFetch', async () => {
  await fx.service.control.addFault({ path: 'account/profile', status: 401, times: 1 });
  const client = chunkExporting(fx.dist, 'client', 'apiFetch');
  const message = await fx.browser.page.evaluate<string>(`(async () => {
    const m = await import(${JSON.stringify(client)});
    try { await m.apiFetch(${JSON.stringify(`${serviceUrls.apiBase}/account/profile`)}); return 'resolved'; }
    catch (e) { return String(e.message); }
  })()`);
  expect(message).toBe('Session expired');
});
