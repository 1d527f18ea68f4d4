// Downloads and offline copies in the real shell: the save dialog (answered by the test setting)
// and the file write, the native HTTP client, the native offline store.
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe } from 'vitest';
import { killClientsOf } from '../lib/client.ts';
import { downloadFlows } from '../lib/download-flows.ts';
import { shellDriver, type PageDriver } from '../lib/page-driver.ts';
import { openPluginClient, pluginHome, type PluginHome } from '../lib/plugin-client.ts';
import { startLocalService, type LocalService } from '../lib/service.ts';
import { until } from '../lib/wait.ts';
import type { WebDriverSession } from '../lib/webdriver.ts';

describe('downloads in the shell', () => {
  const stateDir = mkdtempSync(join(tmpdir(), 'qvn-service-'));
  let home: PluginHome;
  let service: LocalService;
  let session: WebDriverSession;
  let driver: PageDriver;
  let saves = 0;

  beforeAll(async () => {
    home = pluginHome();
    service = await startLocalService({ dbPath: join(stateDir, 'service.sqlite') });
    session = await openPluginClient(home);
    await session.setScriptTimeout(120_000);
    driver = shellDriver(session);
  });
  afterAll(async () => {
    await session?.close();
    if (home) killClientsOf(home.dataHome);
    await service?.stop();
    home?.remove();
    rmSync(stateDir, { recursive: true, force: true });
  });

  downloadFlows({
    service: () => service,
    driver: () => driver,
    expectSave: async (name) => {
      const path = join(home.downloads, `${++saves}-${name}`);
      home.addAnswers(path);
      return () => until(`the saved file ${path}`, () => existsSync(path) && readFileSync(path));
    },
    offlineCopy: (fileId) => {
      const path = join(home.dataHome, 'com.quorvane.cloud', 'offline', fileId);
      return existsSync(path) ? readFileSync(path) : null;
    },
  });
});
