// The assistant in the real shell: its web view's fetch through the native HTTP client, the
// generated image from the bucket under the page's policy, IndexedDB across a restart of the
// process over the same data folder.
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe } from 'vitest';
import { aiFlows } from '../lib/ai-flows.ts';
import { shellFixture } from '../lib/fixture.ts';
import { until } from '../lib/wait.ts';

describe('the assistant in the shell', () => {
  const fx = shellFixture({ quietClose: true, plugins: true });
  let saves = 0;

  aiFlows({
    ...fx.parts,
    restart: fx.killAndRestart,
    // The save dialog answers a path of the client's own download folder.
    savedToDevice: async (click) => {
      const path = join(fx.home.downloads, `saved-${++saves}.png`);
      fx.home.addAnswers(path);
      await click();
      const bytes = await until('the saved file', () =>
        existsSync(path) && readFileSync(path).length > 0 ? readFileSync(path) : undefined,
      );
      return { bytes };
    },
  });
});
