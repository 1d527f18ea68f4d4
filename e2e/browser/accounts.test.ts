// The account flows in Chromium, with the built application served over loopback.
import { describe } from 'vitest';
import { accountFlows } from '../lib/account-flows.ts';
import { chromiumFixture } from '../lib/fixture.ts';

describe('accounts in Chromium', () => {
  const fx = chromiumFixture({ service: { onDisk: true } });

  // The browser's counterpart of a restart: the page is loaded afresh from its stored data.
  accountFlows({ ...fx.parts, dbPath: fx.dbPath, restart: fx.reload });
});
