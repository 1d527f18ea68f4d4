// The file manager in Chromium, with the built application served over loopback.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe } from 'vitest';
import { fileFlows } from '../lib/file-flows.ts';
import { openBrowser, serveDist, webDist, type BrowserSession, type StaticServer } from '../lib/browser.ts';
import { chromiumDriver } from '../lib/page-driver.ts';
import { startLocalService, type LocalService } from '../lib/service.ts';

describe('file manager in Chromium', () => {
  const stateDir = mkdtempSync(join(tmpdir(), 'qvn-service-'));
  const dbPath = join(stateDir, 'service.sqlite');
  let server: StaticServer;
  let service: LocalService;
  let browser: BrowserSession;

  beforeAll(async () => {
    server = await serveDist(webDist());
    service = await startLocalService({ dbPath, pageOrigins: [server.origin] });
    browser = await openBrowser();
  });
  afterAll(async () => {
    await browser?.close();
    await service?.stop();
    await server?.close();
    rmSync(stateDir, { recursive: true, force: true });
  });

  fileFlows({ service: () => service, driver: () => chromiumDriver(browser.page, server.origin), dbPath });
});
