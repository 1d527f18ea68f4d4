// The key vault and the encrypted local database inside the real shell's web view.
import { afterAll, beforeAll, describe } from 'vitest';
import { appPageLoaded, killClientsOf, openClient, tempDataHome } from '../lib/client.ts';
import { cryptoStorageChecks } from '../lib/crypto-storage-checks.ts';
import { shellDriver, type PageDriver } from '../lib/page-driver.ts';
import { newPageLoaded, pageLoadId } from '../lib/wait.ts';
import type { WebDriverSession } from '../lib/webdriver.ts';

describe('crypto storage inside the shell', () => {
  const home = tempDataHome();
  let client: WebDriverSession;
  let driver: PageDriver;

  beforeAll(async () => {
    client = await openClient(home.path);
    driver = shellDriver(client);
    // A page that touches no storage of its own (the sign-in page empties the vault).
    await client.navigate('quorvane://localhost/terms');
    await appPageLoaded(client);
  });
  afterAll(async () => {
    await client?.close();
    killClientsOf(home.path);
    home.remove();
  });

  cryptoStorageChecks({
    driver: () => driver,
    reload: async () => {
      const before = await pageLoadId(client);
      await client.navigate(await client.url());
      await newPageLoaded(client, before);
    },
  });
});
