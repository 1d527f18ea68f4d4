// Downloads in Chromium, with the built application served over loopback: the file is saved
// through a link download.
import { readFileSync } from 'node:fs';
import { describe } from 'vitest';
import { downloadFlows } from '../lib/download-flows.ts';
import { chromiumFixture } from '../lib/fixture.ts';

describe('downloads in Chromium', () => {
  const fx = chromiumFixture({ service: { onDisk: true } });

  downloadFlows({
    ...fx.parts,
    expectSave: async (name) => {
      const download = fx.browser.page.waitForEvent('download', { timeout: 120_000 });
      return async () => {
        const started = await download;
        if (started.suggestedFilename() !== name)
          throw new Error(`saved as ${started.suggestedFilename()}, not ${name}`);
        return readFileSync((await started.path())!);
      };
    },
  });
});
