// Uploads in Chromium, with the built application served over loopback; the cut-off upload is
// a page reload in the middle of its parts.
import { describe } from 'vitest';
import { chromiumFixture } from '../lib/fixture.ts';
import { uploadFlows } from '../lib/upload-flows.ts';

describe('uploads in Chromium', () => {
  const fx = chromiumFixture();

  uploadFlows({ ...fx.parts, restart: fx.reload });
});
