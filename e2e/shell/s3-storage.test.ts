// The storage on s3rver in the real shell: its web view's XMLHttpRequest to the bucket under the
// bucket's own CORS rules, the save dialog, and a client killed mid-way (SIGKILL) and started again.
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe } from 'vitest';
import { shellFixture } from '../lib/fixture.ts';
import { s3StorageFlows } from '../lib/s3-storage-flows.ts';
import { until } from '../lib/wait.ts';

describe('storage on S3 in the shell', () => {
  const fx = shellFixture({ plugins: true, service: { s3: true }, quietClose: true });
  let saves = 0;

  s3StorageFlows({
    ...fx.parts,
    restart: fx.killAndRestart,
    expectSave: async (name) => {
      const path = join(fx.home.downloads, `${++saves}-${name}`);
      fx.home.addAnswers(path);
      return () => until(`the saved file ${path}`, () => existsSync(path) && readFileSync(path));
    },
  });
});
