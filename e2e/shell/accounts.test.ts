// The account flows in the real shell: its web view, its native HTTP client and cookie store.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { beforeAll, describe } from 'vitest';
import { accountFlows } from '../lib/account-flows.ts';
import { shellFixture } from '../lib/fixture.ts';

describe('accounts in the shell', () => {
  const fx = shellFixture({ service: { onDisk: true } });
  const output = join(import.meta.dirname, '../output');
  beforeAll(() => mkdirSync(output, { recursive: true }));

  accountFlows({
    ...fx.parts,
    dbPath: fx.dbPath,
    restart: fx.restart,
    screenshot: () => fx.session.screenshot(),
    output,
  });
});
