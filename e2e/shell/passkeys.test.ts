// Passkey sign-in in the real shell: the passkey plugin's software authenticator (selected by the
// test setting the client honours under --automation) enrols a passkey through the stand-in's
// register endpoint, driven from the page's `webauthnRegister`, and signs in with it; the
// stand-in verifies every signature.
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, test } from 'vitest';
import { accountWithoutCode } from '../lib/account.ts';
import { chunkExporting, webDist } from '../lib/browser.ts';
import { signUpThroughPage } from '../lib/file-flows.ts';
import { shellFixture } from '../lib/fixture.ts';
import { fill, waitFor, waitForPath } from '../lib/page-driver.ts';
import { messagesShown, nextMessage, signOut } from '../lib/sign-in-steps.ts';
import { inPage, until } from '../lib/wait.ts';

const PROMPT = 'dialog[data-testid="unlock-prompt"][open]';
const WRONG = "Wrong password — try again, or use the Recovery Key flow if you've forgotten it.";

describe('passkeys in the shell', () => {
  const fx = shellFixture({
    env: (dataHome) => ({ QVN_TEST_WEBAUTHN: join(dataHome, 'authenticator.json') }),
  });
  const { driver } = fx;
  const authenticator = join(fx.dataHome, 'authenticator.json');
  const email = `passkey-${Date.now().toString(36)}@example.test`;
  const password = 'Passk3y-Vault-Pw';

  const answer = (value: 'approve' | 'cancel') => {
    const state = existsSync(authenticator) ? JSON.parse(readFileSync(authenticator, 'utf8')) : {};
    writeFileSync(authenticator, JSON.stringify({ ...state, answer: value }));
  };

  /** Starts a passkey sign-in from the sign-in form. */
  async function passkeyFrom(formEmail: string, formPassword: string): Promise<void> {
    await waitFor(driver, '#login-form');
    await fill(driver, '#login-username', formEmail);
    await fill(driver, '#fileEncryptionPassword', formPassword);
    await driver.click('#passkey-signin-button');
  }

  /** Records whether an unlock prompt ever opened in this page life. */
  const watchPrompts = () =>
    driver.evaluate(`window.__unlockPrompts = 0;
      new MutationObserver((changes) => { for (const c of changes) for (const n of c.addedNodes)
        if (n.dataset?.testid === 'unlock-prompt') window.__unlockPrompts += 1; }).observe(document.body, { childList: true });`);

  test('enrol a passkey from the page through the stand-in', async () => {
    await signUpThroughPage(driver, email, password, () => fx.service.control.lastCode(email));
    const enrolled = await driver.evaluate<{ status: number; body: Record<string, unknown> }>(
      `const { webauthnRegister } = await import(args[0]);
       const post = (path, body) => fetch(args[1] + '/' + path, { method: 'POST', credentials: 'include',
         headers: { 'Content-Type': 'application/json', 'X-Client-Version': '0.5.0' }, body: JSON.stringify(body) });
       const begin = await (await post('webauthn/options', {})).json();
       const credential = await webauthnRegister(location.origin, begin.options.publicKey ?? begin.options);
       const done = await post('webauthn/register', { challenge_id: begin.challenge_id, response: credential });
       return { status: done.status, body: await done.json() };`,
      chunkExporting(webDist(), 'platform', 'webauthnRegister'),
      'http://127.0.0.1:47801/apiv2',
    );
    expect(enrolled.status).toBe(201);
    const stored = await fx.service.control.passkeys(email);
    expect(stored.map((p) => p.id)).toEqual([enrolled.body.credential_id]);
    expect(JSON.parse(readFileSync(authenticator, 'utf8')).credentials).toHaveLength(1);
  });

  test('with the right password on the form the passkey signs in without a prompt', async () => {
    await signOut(driver);
    await watchPrompts();
    await passkeyFrom(email, password);
    expect(await waitForPath(driver, '/dashboard', 60_000)).toBe('/dashboard');
    expect(await driver.evaluate<number>('return window.__unlockPrompts;')).toBe(0);
    expect((await fx.service.control.passkeys(email))[0]!.counter).toBe(1);
  });

  test('with the form empty the prompt asks, and asks again after each wrong password', async () => {
    await signOut(driver);
    await passkeyFrom(email, '');
    for (let attempt = 0; attempt < 3; attempt++) {
      await waitFor(driver, `${PROMPT} input`, 60_000);
      const before = await messagesShown(driver);
      await fill(driver, `${PROMPT} input`, `Wrong-${attempt}-Passw0rd`);
      await driver.click(`${PROMPT} [data-action="confirm"]`);
      expect(await nextMessage(driver, before)).toBe(WRONG);
    }
    await waitFor(driver, `${PROMPT} input`, 60_000);
    await fill(driver, `${PROMPT} input`, password);
    await driver.click(`${PROMPT} [data-action="confirm"]`);
    expect(await waitForPath(driver, '/dashboard', 60_000)).toBe('/dashboard');
    const fekOpens = await driver.evaluate<boolean>(
      `const qc = await import(args[0]); const key = await qc.requireFek(); return key.algorithm.name === 'AES-GCM';`,
      chunkExporting(webDist(), 'crypto', 'requireFek'),
    );
    expect(fekOpens).toBe(true);
  });

  test('an account without a passkey says so; a cancelled assertion ends silently', async () => {
    await signOut(driver);
    const other = accountWithoutCode();
    await fx.service.control.seedAccount(other.fields);
    const before = await messagesShown(driver);
    await passkeyFrom(other.email, '');
    expect(await nextMessage(driver, before)).toBe(
      'No passkey is enrolled on this account. Sign in with your password, then add one from Settings.',
    );

    answer('cancel');
    const shown = await messagesShown(driver);
    const seen = (await fx.service.control.requests()).length;
    await passkeyFrom(email, '');
    // The assertion was asked for and refused; the form is usable again and nothing was said.
    await until('the challenge request', async () =>
      (await fx.service.control.requests())
        .slice(seen)
        .some((r) => r.path === '/apiv2/webauthn/authenticate/options'),
    );
    await inPage(
      driver,
      'the passkey button to be enabled again',
      `return !document.querySelector('#passkey-signin-button').disabled || { pending: 'still loading' };`,
    );
    const after = await fx.service.control.requests();
    expect(after.slice(seen).map((r) => r.path)).toEqual(['/apiv2/webauthn/authenticate/options']);
    expect(await messagesShown(driver)).toBe(shown);
    expect(await waitForPath(driver, '/signin')).toBe('/signin');
    answer('approve');
  });
});
