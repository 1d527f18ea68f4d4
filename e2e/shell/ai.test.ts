// The assistant in the real shell: its web view's fetch through the native HTTP client, the
// generated image from the bucket under the page's policy, IndexedDB across a restart of the
// process over the same data folder.
import { afterAll, beforeAll, describe } from 'vitest';
import { aiFlows } from '../lib/ai-flows.ts';
import { killClientsOf, openClient, tempDataHome } from '../lib/client.ts';
import { shellDriver, type PageDriver } from '../lib/page-driver.ts';
import { startLocalService, type LocalService } from '../lib/service.ts';
import type { WebDriverSession } from '../lib/webdriver.ts';

describe('the assistant in the shell', () => {
  const home = tempDataHome();
  let service: LocalService;
  let session: WebDriverSession;
  let driver: PageDriver;

  const open = async () => {
    session = await openClient(home.path);
    await session.setScriptTimeout(120_000);
    driver = shellDriver(session);
  };

  beforeAll(async () => {
    service = await startLocalService();
    await open();
  });
  afterAll(async () => {
    await session?.close().catch(() => undefined);
    killClientsOf(home.path);
    await service?.stop();
    home.remove();
  });

  aiFlows({
    service: () => service,
    driver: () => driver,
    restart: async () => {
      killClientsOf(home.path);
      await session.abandon();
      await open();
    },
  });
});
