// The assistant in Chromium, with the built application served over loopback; the restart is a
// page reload.
import { readFileSync } from 'node:fs';
import { describe } from 'vitest';
import { aiFlows } from '../lib/ai-flows.ts';
import { chromiumFixture } from '../lib/fixture.ts';

describe('the assistant in Chromium', () => {
  const fx = chromiumFixture();

  aiFlows({
    ...fx.parts,
    restart: fx.reload,
    savedToDevice: async (click) => {
      const download = fx.browser.page.waitForEvent('download', { timeout: 60_000 });
      await click();
      const saved = await download;
      return { bytes: readFileSync((await saved.path())!), name: saved.suggestedFilename() };
    },
  });
});
