// Downloads and offline copies in the real shell: the save dialog (answered by the test setting)
// and the file write, the native HTTP client, the native offline store.
import { existsSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { describe } from 'vitest';
import { downloadFlows } from '../lib/download-flows.ts';
import { shellFixture } from '../lib/fixture.ts';
import { until } from '../lib/wait.ts';

describe('downloads in the shell', () => {
  const fx = shellFixture({ plugins: true, service: { onDisk: true } });
  let saves = 0;

  downloadFlows({
    ...fx.parts,
    expectSave: async (name) => {
      const path = join(fx.home.downloads, `${++saves}-${name}`);
      fx.home.addAnswers(path);
      return () => until(`the saved file ${path}`, () => existsSync(path) && readFileSync(path));
    },
    expectPartial: async (name) => {
      const path = join(fx.home.downloads, `${++saves}-${name}`);
      fx.home.addAnswers(path);
      return () => (existsSync(path) ? { size: statSync(path).size } : null);
    },
    offlineCopy: (fileId) => {
      const path = join(fx.dataHome, 'com.quorvane.cloud', 'offline', fileId);
      return existsSync(path) ? readFileSync(path) : null;
    },
  });
});
