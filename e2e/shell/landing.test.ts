// The landing and static pages, consent, the data export and the account deletion in the real
// shell: its policy, its embedded files, its cookie store across restarts, its opener and save dialog.
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe } from 'vitest';
import { killClientsOf } from '../lib/client.ts';
import { COLLECT_PAGE_ERRORS, landingFlows } from '../lib/landing-flows.ts';
import { shellDriver, type PageDriver } from '../lib/page-driver.ts';
import { openPluginClient, pluginHome, type PluginHome } from '../lib/plugin-client.ts';
import { startLocalService, type LocalService } from '../lib/service.ts';
import type { WebDriverSession } from '../lib/webdriver.ts';

describe('landing, consent, export and deletion in the shell', () => {
  const stateDir = mkdtempSync(join(tmpdir(), 'qvn-service-'));
  const output = join(import.meta.dirname, '../output');
  let home: PluginHome;
  let service: LocalService;
  let session: WebDriverSession;
  let driver: PageDriver;

  const open = async () => {
    session = await openPluginClient(home);
    await session.setScriptTimeout(120_000);
    driver = shellDriver(session);
  };

  beforeAll(async () => {
    mkdirSync(output, { recursive: true });
    home = pluginHome();
    service = await startLocalService({ dbPath: join(stateDir, 'service.sqlite') });
    await open();
  });
  afterAll(async () => {
    await session?.close();
    if (home) killClientsOf(home.dataHome);
    await service?.stop();
    home?.remove();
    rmSync(stateDir, { recursive: true, force: true });
  });

  landingFlows({
    service: () => service,
    driver: () => driver,
    restart: async () => {
      await session.close();
      killClientsOf(home.dataHome);
      await open();
    },
    screenshot: () => session.screenshot(),
    pageErrors: () => session.evaluate<string[]>(COLLECT_PAGE_ERRORS),
    openedUrls: () => home.openedUrls(),
    answerSaveDialog: (name) => {
      const path = join(home.downloads, name ?? 'none');
      home.addAnswers(name === null ? null : path);
      return path;
    },
    output,
  });
});
