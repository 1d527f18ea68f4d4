// The key vault and the encrypted local database inside the real shell's web view.
import { beforeAll, describe } from 'vitest';
import { appPageLoaded } from '../lib/client.ts';
import { cryptoStorageChecks } from '../lib/crypto-storage-checks.ts';
import { shellFixture } from '../lib/fixture.ts';
import { newPageLoaded, pageLoadId } from '../lib/wait.ts';

describe('crypto storage inside the shell', () => {
  const fx = shellFixture({ service: false, scriptTimeoutMs: null });

  beforeAll(async () => {
    // A page that touches no storage of its own (the sign-in page empties the vault).
    await fx.session.navigate('quorvane://localhost/terms');
    await appPageLoaded(fx.session);
  });

  cryptoStorageChecks({
    driver: fx.parts.driver,
    reload: async () => {
      const before = await pageLoadId(fx.session);
      await fx.session.navigate(await fx.session.url());
      await newPageLoaded(fx.session, before);
    },
  });
});
