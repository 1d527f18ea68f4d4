// The viewers and editors in Chromium, with the built application served over loopback.
import { describe } from 'vitest';
import { chromiumFixture } from '../lib/fixture.ts';
import { viewerFlows } from '../lib/viewer-flows.ts';

describe('viewers and editors in Chromium', () => {
  const fx = chromiumFixture();

  viewerFlows(fx.parts);
});
