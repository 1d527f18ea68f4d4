// The crypto module's vector checks in Chromium, on the built application served over loopback.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { beforeAll, describe, test } from 'vitest';
import { chunkExporting, webDist, webRoot } from '../lib/browser.ts';
import { chromiumFixture } from '../lib/fixture.ts';
import { asExpression, installChecks, runCheck } from '../lib/page-checks.ts';

const vectorsDir = join(webRoot, 'src/crypto/vectors');
const vectors = JSON.parse(readFileSync(join(vectorsDir, 'crypto-vectors.json'), 'utf8'));

describe('crypto vectors in Chromium', async () => {
  const fx = chromiumFixture({ service: false });
  const names = (await import('../../web/src/crypto/vectors/crypto-checks.test-support.ts'))
    .cryptoChecks({} as never, vectors)
    .map((c) => c.name);

  beforeAll(async () => {
    await fx.browser.page.goto(`${fx.server.origin}/terms`);
    const body = installChecks({
      checksFile: join(vectorsDir, 'crypto-checks.test-support.ts'),
      factory: 'cryptoChecks',
      moduleUrl: chunkExporting(webDist(), 'crypto', 'encryptFile'),
      data: vectors,
    });
    await fx.browser.page.evaluate(asExpression(body));
  });

  names.forEach((name, index) => {
    test(
      name,
      async () => {
        await fx.browser.page.evaluate(asExpression(runCheck(index)));
      },
      300_000,
    );
  });
});
