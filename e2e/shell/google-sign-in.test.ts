// Google sign-in in the real shell: the native plugin opens the system browser through the URL
// opener (which records the URL under --automation), the test plays the browser against the
// stand-in's fake identity provider, and the plugin takes the redirect on its loopback listener.
import { existsSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, test } from 'vitest';
import { shellFixture } from '../lib/fixture.ts';
import { googleFlows } from '../lib/google-flows.ts';
import { until } from '../lib/wait.ts';

describe('Google sign-in in the shell', () => {
  const fx = shellFixture({
    env: (dataHome) => ({ QVN_TEST_OPENER_LOG: join(dataHome, 'opened-urls.txt') }),
  });
  const openerLog = join(fx.dataHome, 'opened-urls.txt');

  /** The system browser's part: the authorisation page redirects to the client's loopback address. */
  async function playBrowser(): Promise<void> {
    const url = await until('the opener to receive the sign-in address', () =>
      existsSync(openerLog)
        ? readFileSync(openerLog, 'utf8').trim()
        : { pending: 'nothing opened yet' },
    );
    rmSync(openerLog);
    const consent = await fetch(url, { redirect: 'manual' });
    expect(consent.status).toBe(302);
    const redirect = new URL(consent.headers.get('location')!);
    expect(redirect.hostname).toBe('127.0.0.1');
    const landed = await fetch(redirect);
    expect(landed.status).toBe(200);
    expect(await landed.text()).toContain('Signed in.');
  }

  googleFlows({
    ...fx.parts,
    signInWithGoogle: async () => {
      await fx.driver.click('#google-signin-button');
      await playBrowser();
    },
    // The web view's own prompt, through the driver's user-prompt commands (nothing else may
    // reach the page while it is open, or the driver dismisses it).
    answerPrompt: async (answer) => {
      const question = await until('the prompt to open', () =>
        fx.session.alertText().catch(() => ({ pending: 'no prompt yet' })),
      );
      await fx.session.answerPrompt(await answer());
      return question;
    },
  });

  test("the provider's browser script is never requested inside the shell", async () => {
    const requests = await fx.service.control.identityRequests();
    expect(requests.map((r) => r.path)).toContain('/token');
    expect(requests.map((r) => r.path)).not.toContain('/gsi/client');
    expect(await fx.driver.evaluate(`return typeof window.google;`)).toBe('undefined');
  });
});
