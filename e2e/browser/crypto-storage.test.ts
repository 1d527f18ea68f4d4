// The key vault and the encrypted local database on Chromium's IndexedDB.
import { afterAll, beforeAll, describe } from 'vitest';
import { openBrowser, serveDist, webDist, type BrowserSession, type StaticServer } from '../lib/browser.ts';
import { cryptoStorageChecks } from '../lib/crypto-storage-checks.ts';
import { chromiumDriver } from '../lib/page-driver.ts';

describe('crypto storage in a browser', () => {
  let server: StaticServer;
  let browser: BrowserSession;

  beforeAll(async () => {
    server = await serveDist(webDist());
    browser = await openBrowser();
    // A page that touches no storage of its own (the sign-in page empties the vault).
    await browser.page.goto(`${server.origin}/terms`);
  });
  afterAll(async () => {
    await browser?.close();
    await server?.close();
  });

  cryptoStorageChecks({
    driver: () => chromiumDriver(browser.page, server.origin),
    reload: async () => {
      await browser.page.reload();
    },
  });
});
