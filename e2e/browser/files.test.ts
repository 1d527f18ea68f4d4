// The file manager in Chromium, with the built application served over loopback.
import { describe } from 'vitest';
import { fileFlows } from '../lib/file-flows.ts';
import { chromiumFixture } from '../lib/fixture.ts';

describe('file manager in Chromium', () => {
  const fx = chromiumFixture({ service: { onDisk: true } });

  fileFlows({ ...fx.parts, dbPath: fx.dbPath });
});
