// The account security settings in the real shell: its web view, its native HTTP client and
// cookie store, and the passkey plugin's software authenticator (selected by the test setting the
// client honours under --automation).
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { beforeAll, describe } from 'vitest';
import { shellFixture } from '../lib/fixture.ts';
import { securityFlows } from '../lib/security-flows.ts';

describe('account security in the shell', () => {
  const output = join(import.meta.dirname, '../output');
  const fx = shellFixture({
    env: (dataHome) => ({ QVN_TEST_WEBAUTHN: join(dataHome, 'authenticator.json') }),
  });
  beforeAll(() => mkdirSync(output, { recursive: true }));

  securityFlows({ ...fx.parts, screenshot: () => fx.session.screenshot(), output });
});
