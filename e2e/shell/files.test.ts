// The file manager in the real shell: its web view, its native HTTP client and cookie store.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe } from 'vitest';
import { fileFlows } from '../lib/file-flows.ts';
import { killClientsOf, openClient, tempDataHome } from '../lib/client.ts';
import { shellDriver, type PageDriver } from '../lib/page-driver.ts';
import { startLocalService, type LocalService } from '../lib/service.ts';
import type { WebDriverSession } from '../lib/webdriver.ts';

describe('file manager in the shell', () => {
  const home = tempDataHome();
  const stateDir = mkdtempSync(join(tmpdir(), 'qvn-service-'));
  const dbPath = join(stateDir, 'service.sqlite');
  let service: LocalService;
  let session: WebDriverSession;
  let driver: PageDriver;

  beforeAll(async () => {
    service = await startLocalService({ dbPath });
    session = await openClient(home.path);
    await session.setScriptTimeout(120_000);
    driver = shellDriver(session);
  });
  afterAll(async () => {
    await session?.close();
    killClientsOf(home.path);
    await service?.stop();
    home.remove();
    rmSync(stateDir, { recursive: true, force: true });
  });

  fileFlows({ service: () => service, driver: () => driver, dbPath });
});
