// The viewers and editors in Chromium, with the built application served over loopback.
import { afterAll, beforeAll, describe } from 'vitest';
import { openBrowser, serveDist, webDist, type BrowserSession, type StaticServer } from '../lib/browser.ts';
import { chromiumDriver } from '../lib/page-driver.ts';
import { startLocalService, type LocalService } from '../lib/service.ts';
import { viewerFlows } from '../lib/viewer-flows.ts';

describe('viewers and editors in Chromium', () => {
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

  viewerFlows({ service: () => service, driver: () => chromiumDriver(browser.page, server.origin) });
});
