// The account flows in the real shell: its web view, its native HTTP client and cookie store.
import { describe } from 'vitest';
import { accountFlows } from '../lib/account-flows.ts';
import { shellFixture } from '../lib/fixture.ts';

describe('accounts in the shell', () => {
  const fx = shellFixture({ service: { onDisk: true } });

  accountFlows({ ...fx.parts, dbPath: fx.dbPath, restart: fx.restart });
});
