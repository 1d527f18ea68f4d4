// The file manager in the real shell: its web view, its native HTTP client and cookie store.
import { describe } from 'vitest';
import { fileFlows } from '../lib/file-flows.ts';
import { shellFixture } from '../lib/fixture.ts';

describe('file manager in the shell', () => {
  const fx = shellFixture({ service: { onDisk: true } });

  fileFlows({ ...fx.parts, dbPath: fx.dbPath });
});
