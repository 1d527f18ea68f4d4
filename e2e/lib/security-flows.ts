// The account security settings end to end against the stand-in, from the account dialog: a
// passkey enrolled through the authenticator and deleted, the e-mail second factor switched off
// and on with sign-ins following it, another device's session ended and refused from then on, and
// the password changed (the old one refused, the new one signing in, the same master key opening
// what was sealed before). Each step builds on the one before.
import { pbkdf2Sync } from 'node:crypto';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { expect, test } from 'vitest';
import { chunkExporting, webDist } from './browser.ts';
import { answerConsentBanner, signUpThroughPage } from './file-flows.ts';
import { fill, routeTo, waitFor, waitForPath, type PageDriver } from './page-driver.ts';
import { serviceUrls, type LocalService } from './service.ts';
import { messagesShown, nextMessage, signOut } from './sign-in-steps.ts';
import { animationsDone, element, inPage, until } from './wait.ts';

export interface SecurityFlowContext {
  service: () => LocalService;
  driver: () => PageDriver;
  screenshot: () => Promise<Buffer>;
  /** Where the screenshots go. */
  output: string;
}

/** A second device signing in over the API with a cookie of its own. */
class OtherDevice {
  private cookie = '';

  async call(
    method: string,
    path: string,
    json?: unknown,
  ): Promise<{ status: number; body: Record<string, unknown> }> {
    const response = await fetch(`${serviceUrls.apiBase}/${path}`, {
      method,
      headers: {
        'Content-Type': 'application/json',
        'X-Client-Version': '0.5.0',
        ...(this.cookie ? { Cookie: this.cookie } : {}),
      },
      body: json === undefined ? undefined : JSON.stringify(json),
    });
    const set = response.headers.get('set-cookie');
    if (set) this.cookie = set.split(';')[0]!;
    return {
      status: response.status,
      body: (await response.json().catch(() => ({}))) as Record<string, unknown>,
    };
  }

  /** The password sign-in's first step; 200 signs in, 202 wants the mailed code. */
  async login(email: string, password: string): Promise<number> {
    const salt = String((await this.call('POST', 'auth/pre-auth', { email })).body.public_salt);
    const authKey = pbkdf2Sync(
      Buffer.from(password),
      Buffer.from(salt, 'hex'),
      200000,
      32,
      'sha256',
    ).toString('hex');
    return (await this.call('POST', 'auth/login', { email, auth_key: authKey })).status;
  }
}

const toastShown = (driver: PageDriver, text: string) =>
  inPage(
    driver,
    `the message "${text}"`,
    `return [...document.querySelectorAll('[role="status"]')].some((t) => t.textContent === args[0]) || { pending: 'not shown' };`,
    [text],
  );

/** Opens the account dialog's security section and presses the button `id`. */
async function securityButton(driver: PageDriver, id: string): Promise<void> {
  await driver.click('#open_account_dialog');
  await waitFor(driver, '#account-dialog[open]');
  const shown = await driver.evaluate<boolean>(
    `return document.getElementById(args[0]).getClientRects().length > 0;`,
    id,
  );
  if (!shown) await driver.click('#security-collapse-button');
  // The section's lower rows lie below the fold of the dialog's box in a small window.
  await driver.evaluate(
    `document.getElementById(args[0]).scrollIntoView({ block: 'center' }); return null;`,
    id,
  );
  await driver.click(`#${id}`);
}

/** The passkeys dialog through the method choice, once its list has loaded. */
async function openPasskeys(driver: PageDriver): Promise<void> {
  await securityButton(driver, 'open_passkey-button');
  await driver.click('#choose-2fa-method-dialog[open] #passkey_option');
  await listLoaded(driver, '#list-passkeys[open] #credentials-list');
}

const listLoaded = (driver: PageDriver, css: string) =>
  inPage(
    driver,
    `${css} to load`,
    `const l = document.querySelector(args[0]); return (l && !l.querySelector('[data-loading]')) || { pending: 'loading' };`,
    [css],
  );

const rowTexts = (driver: PageDriver, css: string) =>
  driver.evaluate<string[]>(
    `return [...document.querySelectorAll(args[0])].map((r) => r.querySelector('p').textContent);`,
    css,
  );

/** Flips the e-mail factor's switch to `on` and waits until the stand-in holds it. */
async function emailFactor(
  driver: PageDriver,
  service: LocalService,
  email: string,
  on: boolean,
): Promise<void> {
  await securityButton(driver, 'open_passkey-button');
  await driver.click('#choose-2fa-method-dialog[open] #email_option');
  await listLoaded(driver, '#email2fa[open] #email2fa-list');
  expect(
    await driver.evaluate<string>(`return document.getElementById('email2fa-list').textContent;`),
  ).toBe(`Your current email address is:${email}`);
  await inPage(
    driver,
    'the switch set from the server',
    `return document.getElementById('toggle_email2fa_switch').checked === !args[0] || { pending: 'not yet' };`,
    [on],
  );
  await driver.click('#toggle_email2fa_switch');
  await until(
    'the stand-in to hold the e-mail factor',
    async () => (await service.control.storedAccount(email)).mfa_email === (on ? 1 : 0),
  );
  await inPage(
    driver,
    'the switch to settle',
    `const t = document.getElementById('toggle_email2fa_switch'); return (!t.disabled && t.checked === args[0]) || { pending: 'busy' };`,
    [on],
  );
  await driver.evaluate(`document.getElementById('email2fa').open = false;`);
}

async function signInOnPage(driver: PageDriver, email: string, password: string): Promise<void> {
  await waitFor(driver, '#login-form');
  await fill(driver, '#login-username', email);
  await fill(driver, '#fileEncryptionPassword', password);
  await driver.click('#login-button');
}

export function securityFlows(ctx: SecurityFlowContext): void {
  const email = `security-${Date.now().toString(36)}@example.test`;
  const password = 'Secur1ty-first-pw';
  const newPassword = 'Secur1ty-second-pw';
  const laptop = new OtherDevice();
  let sealed = '';

  test('a passkey is enrolled from the passkeys dialog through the authenticator', async () => {
    const driver = ctx.driver();
    const service = ctx.service();
    await signUpThroughPage(driver, email, password, () => service.control.lastCode(email));
    await answerConsentBanner(driver);
    sealed = await driver.evaluate<string>(
      `const qc = await import(args[0]); return await qc.encryptString('tax-return-2025.pdf', await qc.requireFek());`,
      chunkExporting(webDist(), 'crypto', 'requireFek'),
    );

    await openPasskeys(driver);
    expect(
      await driver.evaluate<string>(
        `return document.getElementById('credentials-list').textContent;`,
      ),
    ).toBe('You have no passkeys yet. Add one below to sign in without a password.');
    await driver.click('#list-passkeys[open] #createPasskeyButton');
    await fill(driver, 'dialog.generic-dialog[open] input', 'Laptop');
    await driver.click('dialog.generic-dialog[open] [data-action="confirm"]');
    await toastShown(driver, 'Passkey created.');
    await inPage(
      driver,
      'the rebuilt list',
      `return document.querySelectorAll('#credentials-list li').length === 1 || { pending: 'not yet' };`,
    );
    expect(await rowTexts(driver, '#credentials-list li')).toEqual(['Passkey 1']);
    const stored = await service.control.passkeys(email);
    expect(stored).toHaveLength(1);
    expect(
      await driver.evaluate<string | undefined>(
        `return document.querySelector('#credentials-list li').dataset.credentialId;`,
      ),
    ).toBe(stored[0]!.id);
    for (const theme of ['dark', 'light'] as const) {
      await driver.evaluate(
        `document.documentElement.setAttribute('data-theme', 'qvn-' + args[0]); return null;`,
        theme,
      );
      await animationsDone(driver);
      writeFileSync(
        join(ctx.output, `security-passkeys-${driver.engine}-${theme}.png`),
        await ctx.screenshot(),
      );
    }
    await driver.evaluate(`document.getElementById('list-passkeys').open = false;`);
  });

  test('with a passkey the e-mail codes go off, and the next sign-in needs no code', async () => {
    const driver = ctx.driver();
    await emailFactor(driver, ctx.service(), email, false);
    expect(await laptop.login(email, password)).toBe(200);
  });

  test("another device's session is ended from the sessions dialog and refused from then on", async () => {
    const driver = ctx.driver();
    expect((await laptop.call('GET', 'account/profile')).status).toBe(200);
    await securityButton(driver, 'open_devices-button');
    await listLoaded(driver, '#list-sessions[open] #sessions-list');
    const titles = await rowTexts(driver, '#sessions-list li');
    expect(titles).toEqual(['Device @ 127.0.0.*** - Your current session', 'Device @ 127.0.0.***']);
    // The current session is this client: inside the shell it is named by its platform.
    const clients = await driver.evaluate<string[]>(
      `return [...document.querySelectorAll('#sessions-list li')].map((r) => r.querySelectorAll('p')[1].textContent.split(' - Last seen: ')[0]);`,
    );
    expect(clients).toEqual([
      driver.engine === 'shell' ? 'Browser: linux-x86_64' : 'Browser: Web',
      'Browser: Web',
    ]);
    await driver.click('#sessions-list li:not([data-current]) button[aria-label="Delete"]');
    await toastShown(driver, 'Session deleted successfully.');
    await inPage(
      driver,
      'the row to go',
      `return document.querySelectorAll('#sessions-list li').length === 1 || { pending: 'still there' };`,
    );
    expect((await laptop.call('GET', 'account/profile')).status).toBe(401);
    await driver.evaluate(`document.getElementById('list-sessions').open = false;`);
  });

  test('the password changes: the old one is refused, the new one signs in and the master key still opens', async () => {
    const driver = ctx.driver();
    const service = ctx.service();
    const before = await service.control.storedAccount(email);
    await securityButton(driver, 'change_password-button');
    await fill(driver, '#change-password-input0', password);
    await fill(driver, '#change-password-input1', newPassword);
    await fill(driver, '#change-password-input2', newPassword);
    await driver.click('#change-password-confirm');
    await toastShown(driver, 'Password changed! Your files are secure with the new password.');
    const after = await service.control.storedAccount(email);
    expect(after.public_salt).not.toBe(before.public_salt);
    expect(after.encrypted_efk_hex).not.toBe(before.encrypted_efk_hex);
    // The recovery wrap is left as it was.
    expect(after.encrypted_efk_recovery_hex).toBe(before.encrypted_efk_recovery_hex);

    await signOut(driver);
    const shown = await messagesShown(driver);
    await signInOnPage(driver, email, password);
    expect(await nextMessage(driver, shown, 60_000)).toBe('Invalid email or password.');
    await signInOnPage(driver, email, newPassword);
    // E-mail codes are off: straight to the dashboard.
    expect(await waitForPath(driver, '/dashboard', 60_000)).toBe('/dashboard');
    const opened = await driver.evaluate<string>(
      `const qc = await import(args[0]); return await qc.decryptString(args[1], await qc.requireFek());`,
      chunkExporting(webDist(), 'crypto', 'requireFek'),
      sealed,
    );
    expect(opened).toBe('tax-return-2025.pdf');
  });

  test('the e-mail codes go back on, the passkey is deleted, and a sign-in asks for a code again', async () => {
    const driver = ctx.driver();
    const service = ctx.service();
    await element(driver, '#open_account_dialog', 'click');
    await emailFactor(driver, service, email, true);
    await openPasskeys(driver);
    await driver.click('#credentials-list li button[aria-label="Delete"]');
    await toastShown(driver, 'Credential deleted successfully.');
    await inPage(
      driver,
      'the emptied list',
      `const l = document.getElementById('credentials-list');
      return (l && !l.querySelector('[data-loading]') && l.querySelectorAll('li').length === 0 && l.textContent.startsWith('You have no passkeys')) || { pending: 'not yet' };`,
    );
    expect(await service.control.passkeys(email)).toEqual([]);
    expect(await new OtherDevice().login(email, newPassword)).toBe(202);
  });

  test('on the chat page the five security buttons open their dialogs', async () => {
    const driver = ctx.driver();
    await driver.evaluate(
      `document.querySelectorAll('dialog[open]').forEach((d) => (d.open = false)); return null;`,
    );
    await routeTo(driver, '/chat');
    await waitForPath(driver, '/chat');
    for (const [button, dialog] of [
      ['open_passkey-button', 'choose-2fa-method-dialog'],
      ['change_password-button', 'change_password-dialog2'],
      ['open_devices-button', 'list-sessions'],
      ['change_phone_number-button', 'change_phone_number-dialog'],
      ['open_privacy-button', 'privacy-dialog'],
    ] as const) {
      await securityButton(driver, button);
      await waitFor(driver, `#${dialog}[open]`);
      expect(
        await driver.evaluate<boolean>(`return !document.getElementById('account-dialog').open;`),
      ).toBe(true);
      await driver.evaluate(`document.getElementById(args[0]).open = false; return null;`, dialog);
      await inPage(
        driver,
        `${dialog} to close`,
        `return !document.querySelector('dialog[open]') || { pending: 'a dialog open' };`,
      );
    }
  });
}
