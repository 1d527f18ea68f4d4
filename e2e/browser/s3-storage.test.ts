// The storage on s3rver in Chromium, with the built application served over loopback: every
// transfer to the bucket is a cross-origin request under the bucket's CORS rules; the cut-off
// upload is a page reload in the middle of its parts.
import { readFileSync } from 'node:fs';
import { describe } from 'vitest';
import { chromiumFixture } from '../lib/fixture.ts';
import { s3StorageFlows } from '../lib/s3-storage-flows.ts';

describe('storage on S3 in Chromium', () => {
  const fx = chromiumFixture({ service: { s3: true } });

  s3StorageFlows({
    ...fx.parts,
    restart: fx.reload,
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
