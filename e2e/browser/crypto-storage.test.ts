// The key vault and the encrypted local database on Chromium's IndexedDB.
import { beforeAll, describe } from 'vitest';
import { cryptoStorageChecks } from '../lib/crypto-storage-checks.ts';
import { chromiumFixture } from '../lib/fixture.ts';

describe('crypto storage in a browser', () => {
  const fx = chromiumFixture({ service: false });

  beforeAll(async () => {
    // A page that touches no storage of its own (the sign-in page empties the vault).
    await fx.browser.page.goto(`${fx.server.origin}/terms`);
  });

  cryptoStorageChecks({
    driver: fx.parts.driver,
    reload: fx.reload,
  });
});
