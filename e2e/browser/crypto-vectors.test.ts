// The crypto module's vector checks in Chromium, on the built application served over loopback.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, test } from 'vitest';
import { chunkExporting, openBrowser, serveDist, webDist, webRoot, type BrowserSession, type StaticServer } from '../lib/browser.ts';
import { asExpression, installChecks, runCheck } from '../lib/page-checks.ts';

const vectorsDir = join(webRoot, 'src/crypto/vectors');
const vectors = JSON.parse(readFileSync(join(vectorsDir, 'crypto-vectors.json'), 'utf8'));

describe('crypto vectors in Chromium', async () => {
  let server: StaticServer;
  let browser: BrowserSession;
  const names = (await import('../../web/src/crypto/vectors/crypto-checks.test-support.ts'))
    .cryptoChecks({} as never, vectors)
    .map((c) => c.name);

  beforeAll(async () => {
    server = await serveDist(webDist());
    browser = await openBrowser();
    await browser.page.goto(`${server.origin}/terms`);
    const body = installChecks({
      checksFile: join(vectorsDir, 'crypto-checks.test-support.ts'),
      factory: 'cryptoChecks',
      moduleUrl: chunkExporting(webDist(), 'crypto', 'encryptFile'),
      data: vectors,
    });
    await browser.page.evaluate(asExpression(body));
  });
  afterAll(async () => {
    await browser?.close();
    await server?.close();
  });

  names.forEach((name, index) => {
    test(name, async () => {
      await browser.page.evaluate(asExpression(runCheck(index)));
    }, 300_000);
  });
});
