// The assistant in Chromium, with the built application served over loopback; the restart is a
// page reload.
import { afterAll, beforeAll, describe } from 'vitest';
import { aiFlows } from '../lib/ai-flows.ts';
import { openBrowser, serveDist, webDist, type BrowserSession, type StaticServer } from '../lib/browser.ts';
import { chromiumDriver } from '../lib/page-driver.ts';
import { startLocalService, type LocalService } from '../lib/service.ts';

describe('the assistant in Chromium', () => {
  let server: StaticServer;
  let service: LocalService;
  let browser: BrowserSession;

  beforeAll(async () => {
    server = await serveDist(webDist());
    service = await startLocalService({ pageOrigins: [server.origin] });
    browser = await openBrowser();
  });
  afterAll(async () => {
    await browser?.close();
    await service?.stop();
    await server?.close();
  });

  aiFlows({
    service: () => service,
    driver: () => chromiumDriver(browser.page, server.origin),
    restart: async () => {
      await browser.page.reload();
    },
  });
});
