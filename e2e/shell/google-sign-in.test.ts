// Google sign-in in the real shell: the native plugin opens the system browser through the URL
// opener (which records the URL under --automation), the test plays the browser against the
// stand-in's fake identity provider, and the plugin takes the redirect on its loopback listener.
import { existsSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { killClientsOf, openClient, tempDataHome } from '../lib/client.ts';
import { googleFlows } from '../lib/google-flows.ts';
import { shellDriver, type PageDriver } from '../lib/page-driver.ts';
import { startLocalService, type LocalService } from '../lib/service.ts';
import { until } from '../lib/wait.ts';
import type { WebDriverSession } from '../lib/webdriver.ts';

describe('Google sign-in in the shell', () => {
  const home = tempDataHome();
  const openerLog = join(home.path, 'opened-urls.txt');
  let service: LocalService;
  let session: WebDriverSession;
  let driver: PageDriver;

  beforeAll(async () => {
    service = await startLocalService();
    session = await openClient(home.path, { QVN_TEST_OPENER_LOG: openerLog });
    await session.setScriptTimeout(120_000);
    driver = shellDriver(session);
  });
  afterAll(async () => {
    await session?.close();
    killClientsOf(home.path);
    await service?.stop();
    home.remove();
  });

  /** The system browser's part: the authorisation page redirects to the client's loopback address. */
  async function playBrowser(): Promise<void> {
    const url = await until('the opener to receive the sign-in address', () =>
      existsSync(openerLog) ? readFileSync(openerLog, 'utf8').trim() : { pending: 'nothing opened yet' },
    );
    rmSync(openerLog);
    const consent = await fetch(url, { redirect: 'manual' });
    expect(consent.status).toBe(302);
    const redirect = new URL(consent.headers.get('location')!);
    expect(redirect.hostname).toBe('127.0.0.1');
    const landed = await fetch(redirect);
    expect(landed.status).toBe(200);
    expect(await landed.text()).toContain('Signed in.');
  }

  googleFlows({
    service: () => service,
    driver: () => driver,
    signInWithGoogle: async () => {
      await driver.click('#google-signin-button');
      await playBrowser();
    },
  });

  test("the provider's browser script is never requested inside the shell", async () => {
    const requests = await service.control.identityRequests();
    expect(requests.map((r) => r.path)).toContain('/token');
    expect(requests.map((r) => r.path)).not.toContain('/gsi/client');
    expect(await driver.evaluate(`return typeof window.google;`)).toBe('undefined');
  });
});
