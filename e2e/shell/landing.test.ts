// The landing and static pages, consent, the data export and the account deletion in the real
// shell: its policy, its embedded files, its cookie store across restarts, its opener and save dialog.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { beforeAll, describe } from 'vitest';
import { shellFixture } from '../lib/fixture.ts';
import { COLLECT_PAGE_ERRORS, landingFlows } from '../lib/landing-flows.ts';

describe('landing, consent, export and deletion in the shell', () => {
  const output = join(import.meta.dirname, '../output');
  const fx = shellFixture({ plugins: true, service: { onDisk: true } });
  beforeAll(() => mkdirSync(output, { recursive: true }));

  landingFlows({
    ...fx.parts,
    restart: fx.restart,
    screenshot: () => fx.session.screenshot(),
    pageErrors: () => fx.session.evaluate<string[]>(COLLECT_PAGE_ERRORS),
    openedUrls: () => fx.home.openedUrls(),
    answerSaveDialog: (name) => {
      const path = join(fx.home.downloads, name ?? 'none');
      fx.home.addAnswers(name === null ? null : path);
      return path;
    },
    output,
  });
});
