// Google sign-in in Chromium, through the provider's script that the stand-in's fake identity
// provider serves: the page loads it only once a Google sign-in starts.
import { describe, expect, test } from 'vitest';
import { chromiumFixture } from '../lib/fixture.ts';
import { googleFlows } from '../lib/google-flows.ts';
import { waitFor } from '../lib/page-driver.ts';

describe('Google sign-in in Chromium', () => {
  const fx = chromiumFixture();
  const { driver } = fx;

  test('opening the sign-in page loads no provider script', async () => {
    await driver.load('/signin');
    await waitFor(driver, '#google-signin-button');
    expect(await fx.service.control.identityRequests()).toEqual([]);
    expect(
      await driver.evaluate(
        `return document.querySelector('script[src*="/gsi/client"]') === null;`,
      ),
    ).toBe(true);
  });

  googleFlows({
    ...fx.parts,
    signInWithGoogle: () => driver.click('#google-signin-button'),
    answerPrompt: (answer) =>
      new Promise((resolve, reject) => {
        fx.browser.page.once('dialog', (dialog) => {
          void answer()
            .then((text) => dialog.accept(text))
            .then(() => resolve(dialog.message()), reject);
        });
      }),
  });

  test('the script came from the provider, once the sign-in had started', async () => {
    const paths = (await fx.service.control.identityRequests()).map((r) => r.path);
    expect(paths).toContain('/gsi/client');
    expect(paths).toContain('/gsi/credential');
  });
});
