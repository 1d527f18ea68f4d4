// The landing and static pages, consent, the data export and the account deletion in Chromium,
// with the built application served over loopback.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { beforeAll, describe } from 'vitest';
import { chromiumFixture } from '../lib/fixture.ts';
import { landingFlows } from '../lib/landing-flows.ts';

describe('landing, consent, export and deletion in Chromium', () => {
  const output = join(import.meta.dirname, '../output');
  const fx = chromiumFixture({ service: { onDisk: true } });
  const errors: string[] = [];

  beforeAll(() => {
    mkdirSync(output, { recursive: true });
    fx.browser.page.on('console', (m) => {
      if (m.type() === 'error') errors.push(`console: ${m.text()}`);
    });
    fx.browser.page.on('pageerror', (e) => errors.push(`error: ${e.message}`));
  });

  landingFlows({
    ...fx.parts,
    restart: fx.reload,
    screenshot: () => fx.browser.page.screenshot(),
    pageErrors: async () => errors.splice(0),
    output,
  });
});
