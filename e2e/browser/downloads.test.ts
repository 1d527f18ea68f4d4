// Downloads in Chromium, with the built application served over loopback: the file is saved
// through a link download.
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe } from 'vitest';
import { openBrowser, serveDist, webDist, type BrowserSession, type StaticServer } from '../lib/browser.ts';
import { downloadFlows } from '../lib/download-flows.ts';
import { chromiumDriver } from '../lib/page-driver.ts';
import { startLocalService, type LocalService } from '../lib/service.ts';

describe('downloads in Chromium', () => {
  const stateDir = mkdtempSync(join(tmpdir(), 'qvn-service-'));
  let server: StaticServer;
  let service: LocalService;
  let browser: BrowserSession;

  beforeAll(async () => {
    server = await serveDist(webDist());
    service = await startLocalService({ dbPath: join(stateDir, 'service.sqlite'), pageOrigins: [server.origin] });
    browser = await openBrowser();
  });
  afterAll(async () => {
    await browser?.close();
    await service?.stop();
    await server?.close();
    rmSync(stateDir, { recursive: true, force: true });
  });

  downloadFlows({
    service: () => service,
    driver: () => chromiumDriver(browser.page, server.origin),
    expectSave: async (name) => {
      const download = browser.page.waitForEvent('download', { timeout: 120_000 });
      return async () => {
        const started = await download;
        if (started.suggestedFilename() !== name) throw new Error(`saved as ${started.suggestedFilename()}, not ${name}`);
        return readFileSync((await started.path())!);
      };
    },
  });
});
