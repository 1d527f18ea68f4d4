// Google sign-in in Chromium, through the provider's script that the stand-in's fake identity
// provider serves: the page loads it only once a Google sign-in starts.
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { openBrowser, serveDist, webDist, type BrowserSession, type StaticServer } from '../lib/browser.ts';
import { googleFlows } from '../lib/google-flows.ts';
import { chromiumDriver, waitFor, type PageDriver } from '../lib/page-driver.ts';
import { startLocalService, type LocalService } from '../lib/service.ts';

describe('Google sign-in in Chromium', () => {
  let server: StaticServer;
  let service: LocalService;
  let browser: BrowserSession;
  let driver: PageDriver;

  beforeAll(async () => {
    server = await serveDist(webDist());
    service = await startLocalService({ pageOrigins: [server.origin] });
    browser = await openBrowser();
    driver = chromiumDriver(browser.page, server.origin);
  });
  afterAll(async () => {
    await browser?.close();
    await service?.stop();
    await server?.close();
  });

  test('opening the sign-in page loads no provider script', async () => {
    await driver.load('/signin');
    await waitFor(driver, '#google-signin-button');
    expect(await service.control.identityRequests()).toEqual([]);
    expect(await driver.evaluate(`return document.querySelector('script[src*="/gsi/client"]') === null;`)).toBe(true);
  });

  googleFlows({
    service: () => service,
    driver: () => driver,
    signInWithGoogle: () => driver.click('#google-signin-button'),
  });

  test('the script came from the provider, once the sign-in had started', async () => {
    const paths = (await service.control.identityRequests()).map((r) => r.path);
    expect(paths).toContain('/gsi/client');
    expect(paths).toContain('/gsi/credential');
  });
});
