// The crypto module's vector checks inside the real shell's web view (WebKitGTK), on the page's
// own origin and under its policy: the engine differs from Node in ways that matter (PBKDF2
// refuses an empty salt, key usages come back in another order).
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { beforeAll, describe, test } from 'vitest';
import { chunkExporting, webDist, webRoot } from '../lib/browser.ts';
import { shellFixture } from '../lib/fixture.ts';
import { installChecks, runCheck } from '../lib/page-checks.ts';

const vectorsDir = join(webRoot, 'src/crypto/vectors');
const install = () =>
  installChecks({
    checksFile: join(vectorsDir, 'crypto-checks.test-support.ts'),
    factory: 'cryptoChecks',
    moduleUrl: chunkExporting(webDist(), 'crypto', 'encryptFile'),
    data: JSON.parse(readFileSync(join(vectorsDir, 'crypto-vectors.json'), 'utf8')),
  });

describe('crypto vectors in the shell web view', async () => {
  const fx = shellFixture({ service: false, scriptTimeoutMs: 300_000 });
  // The names are known before the page runs them: the list is built the same way here.
  const names = (await import('../../web/src/crypto/vectors/crypto-checks.test-support.ts'))
    .cryptoChecks(
      {} as never,
      JSON.parse(readFileSync(join(vectorsDir, 'crypto-vectors.json'), 'utf8')),
    )
    .map((c) => c.name);

  beforeAll(async () => {
    const installed = await fx.session.evaluate<string[]>(install());
    if (installed.join('\n') !== names.join('\n'))
      throw new Error('the page built another list of checks');
  });

  names.forEach((name, index) => {
    test(
      name,
      async () => {
        await fx.session.evaluate(runCheck(index));
      },
      300_000,
    );
  });
});
