// A share bound to the recipient's passkey, end to end in the real shell with two accounts on
// one device: B enrols a passkey through the passkey plugin's software authenticator (selected by
// the test setting the client honours under --automation), A shares a file to B asking for the
// passkey, and B opens it from "Shared with me": the assertion goes through the plugin, the key
// and the download come from the passkey unlock, and the file is saved byte for byte.
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, test } from 'vitest';
import { itemMenu } from '../lib/download-flows.ts';
import { answerConsentBanner, signUpThroughPage } from '../lib/file-flows.ts';
import { shellFixture } from '../lib/fixture.ts';
import { fill, textOf, waitFor, waitForPath } from '../lib/page-driver.ts';
import { pageFek, sha256, storeSealedFile } from '../lib/sealed-files.ts';
import { signOut } from '../lib/sign-in-steps.ts';
import { inPage, until } from '../lib/wait.ts';

const record = (name: string) => `#user-file-list [data-record-name="${name}"]`;
const TOAST_SHOWN = `return [...document.querySelectorAll('[role="status"]')].some((t) => t.textContent === args[0]) || { pending: 'not shown' };`;

describe('a passkey-bound share in the shell', () => {
  const fx = shellFixture({
    plugins: true,
    service: { onDisk: true },
    env: (dataHome) => ({ QVN_TEST_WEBAUTHN: join(dataHome, 'authenticator.json') }),
  });
  const { driver } = fx;
  const stamp = Date.now().toString(36);
  const alice = { email: `pk-share-a-${stamp}@example.test`, password: 'Tr0ub4dor&3-sharer' };
  const bob = { email: `pk-share-b-${stamp}@example.test`, password: 'Tr0ub4dor&3-receiver' };
  const file = { name: 'bound.bin', plain: Buffer.alloc(150_000, 'for the passkey holder ') };
  let since = 0;

  async function signIn(account: { email: string; password: string }): Promise<void> {
    // E-mail codes off: the sign-in goes straight to the dashboard.
    await fx.service.control.patchAccount(account.email, { mfa_email: false });
    await waitFor(driver, '#login-form');
    await fill(driver, '#login-username', account.email);
    await fill(driver, '#fileEncryptionPassword', account.password);
    await driver.click('#login-button');
    expect(await waitForPath(driver, '/dashboard', 60_000)).toBe('/dashboard');
  }

  test('B signs up and enrols a passkey with the authenticator', async () => {
    const code = () => fx.service.control.lastCode(bob.email);
    await signUpThroughPage(driver, bob.email, bob.password, code);
    await answerConsentBanner(driver);
    await driver.click('#open_account_dialog');
    await waitFor(driver, '#account-dialog[open]');
    await driver.click('#security-collapse-button');
    await driver.click('#open_passkey-button');
    await driver.click('#choose-2fa-method-dialog[open] #passkey_option');
    await inPage(
      driver,
      'the passkey list',
      `return (document.querySelector('#list-passkeys[open] #credentials-list') && !document.querySelector('#credentials-list [data-loading]')) || { pending: 'loading' };`,
    );
    await driver.click('#list-passkeys[open] #createPasskeyButton');
    await fill(driver, 'dialog.generic-dialog[open] input', 'Laptop');
    await driver.click('dialog.generic-dialog[open] [data-action="confirm"]');
    await inPage(driver, 'the passkey created', TOAST_SHOWN, ['Passkey created.']);
    expect(await fx.service.control.passkeys(bob.email)).toHaveLength(1);
    await driver.evaluate(
      `document.querySelectorAll('dialog[open]').forEach((d) => (d.open = false)); return null;`,
    );
    await signOut(driver);
  }, 300_000);

  test('A signs up and shares a file to B, asking for the passkey', async () => {
    const code = () => fx.service.control.lastCode(alice.email);
    await signUpThroughPage(driver, alice.email, alice.password, code);
    await storeSealedFile(driver, await pageFek(driver), file.name, file.plain);
    await driver.load('/dashboard');
    await waitFor(driver, record(file.name), 30_000);
    await itemMenu(driver, file.name, 'Create share link');
    await fill(driver, '#share-email', bob.email);
    await driver.click('#share-require-passkey');
    await driver.click('#share-create');
    expect(await textOf(driver, '[data-share-result]')).toContain('Share created.');
    await driver.click('#share-done');
    await signOut(driver);
  }, 300_000);

  test('B opens it from "Shared with me" with the passkey and saves it byte for byte', async () => {
    await signIn(bob);
    await driver.load('/shared-with-me');
    await waitFor(driver, '[data-share-id] [data-open]', 60_000);
    const shareId = await driver.evaluate<string>(
      `return document.querySelector('[data-share-id]').dataset.shareId;`,
    );
    expect(await textOf(driver, `[data-share-id="${shareId}"]`)).toContain('From ');
    since = (await fx.service.control.requests()).at(-1)?.seq ?? 0;
    const target = join(fx.home.downloads, file.name);
    fx.home.addAnswers(target);
    await driver.click(`[data-share-id="${shareId}"] [data-open]`);
    await until(
      'the row to be saved',
      async () => {
        const status = await driver.evaluate<string | null>(
          `return document.querySelector('[data-row-status]')?.textContent ?? null;`,
        );
        if (status?.startsWith('Error')) throw new Error(status);
        return status === 'Saved ✓';
      },
      { ms: 120_000 },
    );
    expect(existsSync(target)).toBe(true);
    expect(sha256(readFileSync(target))).toBe(sha256(file.plain));
    // The key and the download came with the passkey unlock: no download request of its own.
    const paths = (await fx.service.control.requests({ since, target: 'api' })).map(
      (r) => `${r.method} ${r.path}`,
    );
    const share = `/apiv2/shares/${shareId}`;
    expect(paths).toContain(`POST ${share}/passkey-options`);
    expect(paths).toContain(`POST ${share}/passkey-unlock`);
    expect(paths).not.toContain(`GET ${share}/download`);
  }, 300_000);
});
