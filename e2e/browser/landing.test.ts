// The landing and static pages, consent, the data export and the account deletion in Chromium,
// with the built application served over loopback.
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe } from 'vitest';
import { openBrowser, serveDist, webDist, type BrowserSession, type StaticServer } from '../lib/browser.ts';
import { landingFlows } from '../lib/landing-flows.ts';
import { chromiumDriver } from '../lib/page-driver.ts';
import { startLocalService, type LocalService } from '../lib/service.ts';

describe('landing, consent, export and deletion in Chromium', () => {
  const stateDir = mkdtempSync(join(tmpdir(), 'qvn-service-'));
  const output = join(import.meta.dirname, '../output');
  let server: StaticServer;
  let service: LocalService;
  let browser: BrowserSession;
  const errors: string[] = [];

  beforeAll(async () => {
    mkdirSync(output, { recursive: true });
    server = await serveDist(webDist());
    service = await startLocalService({ dbPath: join(stateDir, 'service.sqlite'), pageOrigins: [server.origin] });
    browser = await openBrowser();
    browser.page.on('console', (m) => {
      if (m.type() === 'error') errors.push(`console: ${m.text()}`);
    });
    browser.page.on('pageerror', (e) => errors.push(`error: ${e.message}`));
  });
  afterAll(async () => {
    await browser?.close();
    await service?.stop();
    await server?.close();
    rmSync(stateDir, { recursive: true, force: true });
  });

  landingFlows({
    service: () => service,
    driver: () => chromiumDriver(browser.page, server.origin),
    restart: async () => {
      await browser.page.reload();
    },
    screenshot: () => browser.page.screenshot(),
    pageErrors: async () => errors.splice(0),
    output,
  });
});
