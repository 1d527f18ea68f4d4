// The assistant in the real shell: its web view's fetch through the native HTTP client, the
// generated image from the bucket under the page's policy, IndexedDB across a restart of the
// process over the same data folder.
import { describe } from 'vitest';
import { aiFlows } from '../lib/ai-flows.ts';
import { shellFixture } from '../lib/fixture.ts';

describe('the assistant in the shell', () => {
  const fx = shellFixture({ quietClose: true });

  aiFlows({ ...fx.parts, restart: fx.killAndRestart });
});
