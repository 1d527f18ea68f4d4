// The account security settings in the real shell: its web view, its native HTTP client and
// cookie store, and the passkey plugin's software authenticator (selected by the test setting the
// client honours under --automation).
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe } from 'vitest';
import { killClientsOf, openClient, tempDataHome } from '../lib/client.ts';
import { shellDriver, type PageDriver } from '../lib/page-driver.ts';
import { securityFlows } from '../lib/security-flows.ts';
import { startLocalService, type LocalService } from '../lib/service.ts';
import type { WebDriverSession } from '../lib/webdriver.ts';

describe('account security in the shell', () => {
  const home = tempDataHome();
  const output = join(import.meta.dirname, '../output');
  let service: LocalService;
  let session: WebDriverSession;
  let driver: PageDriver;

  beforeAll(async () => {
    mkdirSync(output, { recursive: true });
    service = await startLocalService();
    session = await openClient(home.path, { QVN_TEST_WEBAUTHN: join(home.path, 'authenticator.json') });
    await session.setScriptTimeout(120_000);
    driver = shellDriver(session);
  });
  afterAll(async () => {
    await session?.close();
    killClientsOf(home.path);
    await service?.stop();
    home.remove();
  });

  securityFlows({ service: () => service, driver: () => driver, screenshot: () => session.screenshot(), output });
});
