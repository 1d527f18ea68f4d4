// Uploads in Chromium, with the built application served over loopback; the cut-off upload is
// a page reload in the middle of its parts.
import { afterAll, beforeAll, describe } from 'vitest';
import { openBrowser, serveDist, webDist, type BrowserSession, type StaticServer } from '../lib/browser.ts';
import { chromiumDriver } from '../lib/page-driver.ts';
import { startLocalService, type LocalService } from '../lib/service.ts';
import { uploadFlows } from '../lib/upload-flows.ts';

describe('uploads in Chromium', () => {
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

  uploadFlows({
    service: () => service,
    driver: () => chromiumDriver(browser.page, server.origin),
    restart: async () => {
      await browser.page.reload();
    },
  });
});
