// The assistant in Chromium, with the built application served over loopback; the restart is a
// page reload.
import { describe } from 'vitest';
import { aiFlows } from '../lib/ai-flows.ts';
import { chromiumFixture } from '../lib/fixture.ts';

describe('the assistant in Chromium', () => {
  const fx = chromiumFixture();

  aiFlows({ ...fx.parts, restart: fx.reload });
});
