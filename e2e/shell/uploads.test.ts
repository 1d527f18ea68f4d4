// Uploads in the real shell: its web view's XMLHttpRequest to the storage, its IndexedDB, and a
// client killed mid-way (SIGKILL) and started again over the same data folder.
import { describe } from 'vitest';
import { shellFixture } from '../lib/fixture.ts';
import { uploadFlows } from '../lib/upload-flows.ts';

describe('uploads in the shell', () => {
  const fx = shellFixture({ quietClose: true });

  uploadFlows({ ...fx.parts, restart: fx.killAndRestart });
});
