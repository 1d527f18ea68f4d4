// Google sign-in end to end against the stand-in's fake identity provider, written once for both
// engines: the shell signs in natively (the test plays the system browser), Chromium through the
// provider's script. A known account only fills the e-mail, after the mailed code when its e-mail
// codes are on; a new one registers with a vault password chosen on the device, and the stand-in
// keeps only verifiers and wraps.
import { createDecipheriv, pbkdf2Sync, webcrypto } from 'node:crypto';
import { expect, test } from 'vitest';
import { accountWithoutCode } from './account.ts';
import { fill, waitFor, waitForPath, type PageDriver } from './page-driver.ts';
import type { LocalService } from './service.ts';
import { dismissPasskeySuggestion, messagesShown, nextMessage } from './sign-in-steps.ts';
import { inPage } from './wait.ts';

export interface GoogleFlowContext {
  service: () => LocalService;
  driver: () => PageDriver;
  /** Presses the Google button and does what the engine's sign-in needs besides. */
  signInWithGoogle: () => Promise<void>;
  /**
   * Answers the web view's next text prompt with what `answer` gives once the prompt is open;
   * resolves to the prompt's question. Called before the step that opens it.
   */
  answerPrompt: (answer: () => Promise<string>) => Promise<string>;
}

const b64 = (text: string) => Buffer.from(text, 'base64');

export function googleFlows(ctx: GoogleFlowContext): void {
  const stamp = Date.now().toString(36);

  test('a known account only fills in its e-mail', async () => {
    const known = accountWithoutCode(`known-${stamp}@example.test`);
    await ctx.service().control.seedAccount(known.fields);
    await ctx.service().control.googleAccount(known.email);
    const driver = ctx.driver();
    await driver.load('/signin');
    await waitFor(driver, '#google-signin-button');
    await ctx.signInWithGoogle();
    await inPage(
      driver,
      'the e-mail to be filled in',
      `const v = document.querySelector('#login-username')?.value; return v === args[0] || { pending: 'e-mail ' + v };`,
      [known.email],
    );
    expect(
      await driver.evaluate(
        `return document.querySelector('#social-register-password-dialog').open;`,
      ),
    ).toBe(false);
    expect(await driver.evaluate(`return localStorage.getItem('user_id');`)).toBe(null);
    expect(await waitForPath(driver, '/signin')).toBe('/signin');
  });

  test('a known account with e-mail codes on proves the mailed code first, then fills in its e-mail', async () => {
    const control = ctx.service().control;
    const email = `coded-${stamp}@example.test`;
    const coded = accountWithoutCode(email);
    await control.seedAccount({ ...coded.fields, mfa_email: true });
    await control.googleAccount(email);
    const driver = ctx.driver();
    await driver.load('/signin');
    await waitFor(driver, '#google-signin-button');
    const since = (await control.requests()).at(-1)?.seq ?? 0;
    const prompted = ctx.answerPrompt(() => control.lastCode(email));
    await ctx.signInWithGoogle();
    expect(await prompted).toBe('Enter the 6-digit verification code we just emailed you');
    await inPage(
      driver,
      'the e-mail to be filled in',
      `const v = document.querySelector('#login-username')?.value; return v === args[0] || { pending: 'e-mail ' + v };`,
      [email],
    );
    const asked = (await control.requests({ since, target: 'api' })).filter(
      (r) => r.method === 'POST' && r.path.endsWith('/auth/google'),
    );
    expect(
      asked.map((r) => [
        r.status,
        Object.keys(r.body as object)
          .sort()
          .join(','),
      ]),
    ).toEqual([
      [202, 'id_token'],
      [200, 'id_token,otp_code'],
    ]);
    expect(await driver.evaluate(`return localStorage.getItem('user_id');`)).toBe(null);
  });

  test('a new account registers with a chosen vault password and reaches the dashboard', async () => {
    const email = `new-google-${stamp}@example.test`;
    const password = 'G00gle-Vault-Pw';
    await ctx.service().control.googleAccount(email);
    const driver = ctx.driver();
    await driver.load('/signin');
    await waitFor(driver, '#google-signin-button');
    const before = await messagesShown(driver);
    await ctx.signInWithGoogle();
    await waitFor(driver, '#social-register-password-dialog[open] #change-password-input1', 60_000);
    expect(await nextMessage(driver, before)).toBe(
      'Welcome! Please set a secure Vault Password to encrypt your data.',
    );
    await fill(driver, '#change-password-input1', password);
    await fill(driver, '#change-password-input2', 'Not-the-same-1');
    const shown = await messagesShown(driver);
    await driver.click('#change-password-confirm');
    expect(await nextMessage(driver, shown)).toBe('Passwords do not match.');
    await fill(driver, '#change-password-input2', password);
    await driver.click('#change-password-confirm');
    expect(await waitForPath(driver, '/dashboard', 60_000)).toBe(
      '/dashboard?suggest_passkey_activation=true',
    );
    await dismissPasskeySuggestion(driver);

    const stored = await ctx.service().control.storedAccount(email);
    expect(stored.public_salt).toMatch(/^[0-9a-f]{64}$/);
    expect(b64(String(stored.encrypted_efk_hex)).length).toBe(40);
    expect(b64(String(stored.salt_hex_efk)).length).toBe(16);
    expect(stored.npub).toMatch(/^npub1[02-9ac-hj-np-z]{58}$/);
    expect([
      stored.encrypted_efk_recovery_hex,
      stored.recovery_salt_hex,
      stored.recovery_public_salt,
    ]).toEqual(['', '', '']);
    // Opened with Node's own primitives: the wrap under the chosen password, the sealed chat key under the FEK.
    const kek = pbkdf2Sync(
      Buffer.from(password),
      b64(String(stored.salt_hex_efk)),
      500000,
      32,
      'sha512',
    );
    const decipher = createDecipheriv(
      'id-aes256-wrap',
      kek,
      Buffer.from('a6a6a6a6a6a6a6a6', 'hex'),
    );
    const fek = Buffer.concat([
      decipher.update(b64(String(stored.encrypted_efk_hex))),
      decipher.final(),
    ]);
    const sealed = b64(String(stored.encrypted_nsec));
    const key = await webcrypto.subtle.importKey('raw', fek, 'AES-GCM', false, ['decrypt']);
    const nsec = Buffer.from(
      await webcrypto.subtle.decrypt(
        { name: 'AES-GCM', iv: sealed.subarray(0, 12) },
        key,
        sealed.subarray(12),
      ),
    ).toString();
    expect(nsec).toMatch(/^nsec1[02-9ac-hj-np-z]{58}$/);
    const authKey = pbkdf2Sync(
      Buffer.from(password),
      Buffer.from(String(stored.public_salt), 'hex'),
      200000,
      32,
      'sha256',
    ).toString('hex');
    expect(String(stored.auth_hash)).not.toContain(authKey);
    const marker = await driver.evaluate<Record<string, string | null>>(
      `return { id: localStorage.getItem('user_id'), email: localStorage.getItem('user_email'), npub: localStorage.getItem('npub') };`,
    );
    expect(marker).toEqual({ id: stored.id, email, npub: null });
  });
}
