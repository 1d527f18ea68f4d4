// The account flows end to end against the local stand-in, written once for both engines: sign
// up with the mailed code, the recovery key dialog, a restart, sign out, sign in with a wrong
// code and a resend, recovery with a new password. Each step builds on the one before.
import { createDecipheriv, pbkdf2Sync, webcrypto } from 'node:crypto';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { expect, test } from 'vitest';
import { chunkExporting, webDist } from './browser.ts';
import { sendSignUpForm } from './file-flows.ts';
import {
  fill,
  routeTo,
  textOf,
  waitFor,
  waitForPage,
  waitForPath,
  type PageDriver,
} from './page-driver.ts';
import { dismissPasskeySuggestion, signOut } from './sign-in-steps.ts';
import type { AnswerFormName, LocalService } from './service.ts';
import { inPage, until } from './wait.ts';

export interface FlowContext {
  service: () => LocalService;
  driver: () => PageDriver;
  /** The stand-in's SQLite file (with its -wal beside it). */
  dbPath: string;
  /** Ends the program (or the page) and starts it again on the same stored data. */
  restart: () => Promise<void>;
  /** The window as the user sees it, and where pictures of it go (both given, or none). */
  screenshot?: () => Promise<Buffer>;
  output?: string;
}

const b64 = (text: string) => Buffer.from(text, 'base64');

async function openSealedName(driver: PageDriver, sealed: string): Promise<string> {
  return driver.evaluate<string>(
    `const qc = await import(args[0]); return await qc.decryptString(args[1], await qc.requireFek());`,
    chunkExporting(webDist(), 'crypto', 'requireFek'),
    sealed,
  );
}

/** Speeds up the page's one-second timers so a two-minute countdown runs out in seconds. */
async function fastCountdown(driver: PageDriver): Promise<void> {
  await driver.evaluate(`
    const original = window.setInterval;
    window.setInterval = (work, ms, ...rest) => original(work, ms === 1000 ? 10 : ms, ...rest);`);
}

/** What the sign-in stored from the login answer: the account id and the sealed chat key. */
async function storedSignIn(
  driver: PageDriver,
): Promise<{ userId: string | null; nsec: string | null }> {
  return driver.evaluate(
    `const vault = await import(args[0]); return { userId: localStorage.getItem('user_id'), nsec: await vault.loadNsec() };`,
    chunkExporting(webDist(), 'key-vault', 'loadNsec'),
  );
}

/** The spellings the stand-in can give a login answer in; every one must sign in alike. */
const loginForms: readonly AnswerFormName[] = ['snake', 'camel', 'older-wrap'];

async function enterCode(driver: PageDriver, code: string): Promise<void> {
  await fill(driver, '[data-otp-input] input', code);
}

export function accountFlows(ctx: FlowContext): void {
  const email = `flow-${Date.now().toString(36)}@example.test`;
  const password = 'Tr0ub4dor&3-horse';
  const newPassword = 'N3w-Passw0rd-after-recovery';
  let recoveryKey = '';
  let sealedName = '';

  test('sign up with the mailed code, save the recovery key, reach the dashboard', async () => {
    // The form whose code request answers retryAfter 120.
    await ctx.service().control.answerForm('snake');
    const driver = ctx.driver();
    await sendSignUpForm(driver, email, password);
    expect(await textOf(driver, '[data-testid="resend-countdown"]')).toMatch(
      /^Resend in (2:00|1:5\d)$/,
    );
    await enterCode(driver, await ctx.service().control.lastCode(email));

    await waitFor(driver, '[data-testid="recovery-key-dialog"][open]', 60000);
    recoveryKey = await textOf(driver, '[data-testid="recovery-key"]');
    expect(recoveryKey).toMatch(/^[0-9a-f]{64}$/);
    expect(
      await driver.evaluate<boolean>(
        `return document.querySelector('[data-testid="recovery-key-continue"]').disabled;`,
      ),
    ).toBe(true);
    await driver.click('[data-testid="recovery-key-saved"]');
    await driver.click('[data-testid="recovery-key-continue"]');
    expect(await waitForPath(driver, '/dashboard')).toBe(
      '/dashboard?suggest_passkey_activation=true',
    );
    if (driver.engine === 'shell') {
      // The shell has no security key plugged in here: the suggestion speaks of security keys,
      // and adding a passkey says once that none is there.
      await waitFor(driver, '#list-passkeys[open] [data-security-key-note]');
      await inPage(
        driver,
        'the passkey list',
        `return !document.querySelector('#credentials-list [data-loading]') || { pending: 'loading' };`,
      );
      await driver.click('#list-passkeys[open] #createPasskeyButton');
      const said = await inPage<string[]>(
        driver,
        'the missing key to be said',
        `const t = [...document.querySelectorAll('[role="status"]')].map((e) => e.textContent);
         return t.length ? t : { pending: 'no message' };`,
      );
      expect(said).toEqual([
        'No security key is plugged in. Plug in your security key and try again.',
      ]);
      expect(
        await driver.evaluate<boolean>(`return !document.querySelector('dialog.generic-dialog');`),
      ).toBe(true);
    }
    // The suggestion shows its looping picture while it is open...
    await waitFor(driver, '#list-passkeys[open] dotlottie-wc');
    await dismissPasskeySuggestion(driver);
    // ...and the picture goes with it: it would draw its frames in the closed dialog for good.
    await inPage(
      driver,
      'the passkey picture to go with its dialog',
      `return !document.querySelector('#list-passkeys dotlottie-wc') || { pending: 'still there' };`,
    );

    sealedName = await driver.evaluate<string>(
      `const qc = await import(args[0]); return await qc.encryptString('report-2026.pdf', await qc.requireFek());`,
      chunkExporting(webDist(), 'crypto', 'requireFek'),
    );
  });

  test('the stand-in keeps only verifiers and wraps, in their exact formats, never the password', async () => {
    const stored = await ctx.service().control.storedAccount(email);
    expect(stored.public_salt).toMatch(/^[0-9a-f]{64}$/);
    expect(stored.recovery_public_salt).toMatch(/^[0-9a-f]{64}$/);
    for (const [wrap, salt] of [
      ['encrypted_efk_hex', 'salt_hex_efk'],
      ['encrypted_efk_recovery_hex', 'recovery_salt_hex'],
    ] as const) {
      expect(b64(String(stored[wrap])).length).toBe(40);
      expect(b64(String(stored[salt])).length).toBe(16);
    }
    expect(stored.npub).toMatch(/^npub1[02-9ac-hj-np-z]{58}$/);
    expect(b64(String(stored.x25519_public_key)).length).toBe(32);
    expect(b64(String(stored.encrypted_x25519_privkey)).length).toBe(72);

    // Opened with Node's own primitives: the wraps and the sealed chat key are what other clients read.
    const unwrap = (wrapped: string, salt: string, secret: string) => {
      const kek = pbkdf2Sync(Buffer.from(secret), b64(salt), 500000, 32, 'sha512');
      const decipher = createDecipheriv(
        'id-aes256-wrap',
        kek,
        Buffer.from('a6a6a6a6a6a6a6a6', 'hex'),
      );
      return Buffer.concat([decipher.update(b64(wrapped)), decipher.final()]);
    };
    const fek = unwrap(String(stored.encrypted_efk_hex), String(stored.salt_hex_efk), password);
    expect(
      unwrap(
        String(stored.encrypted_efk_recovery_hex),
        String(stored.recovery_salt_hex),
        recoveryKey,
      ),
    ).toEqual(fek);
    const sealedNsec = b64(String(stored.encrypted_nsec));
    const fekKey = await webcrypto.subtle.importKey('raw', fek, 'AES-GCM', false, ['decrypt']);
    const nsec = Buffer.from(
      await webcrypto.subtle.decrypt(
        { name: 'AES-GCM', iv: sealedNsec.subarray(0, 12) },
        fekKey,
        sealedNsec.subarray(12),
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
    expect(stored.auth_hash).not.toContain(authKey);
    const files = [ctx.dbPath, `${ctx.dbPath}-wal`].filter(existsSync).map((f) => readFileSync(f));
    for (const secret of [password, authKey, recoveryKey, fek.toString('hex')]) {
      for (const bytes of files) expect(bytes.includes(Buffer.from(secret))).toBe(false);
    }
  });

  test('after a restart the device is still signed in and the key still opens the name', async () => {
    await ctx.restart();
    const driver = ctx.driver();
    await driver.load('/dashboard');
    // The guard decides after the load: the dashboard's own page shows only with a session.
    await waitForPage(driver, '/dashboard');
    expect(await openSealedName(driver, sealedName)).toBe('report-2026.pdf');
  });

  test.each(loginForms)(
    'sign out, sign in with a code (login answer in the %s form): a wrong code, a resend, the right code',
    async (form) => {
      await ctx.service().control.answerForm(form);
      const driver = ctx.driver();
      await signOut(driver);
      await driver.load('/terms');
      await fastCountdown(driver);
      await routeTo(driver, '/signin');
      await waitFor(driver, '#login-form');
      await fill(driver, '#login-username', email);
      await fill(driver, '#fileEncryptionPassword', password);
      await driver.click('#login-button');
      await waitFor(driver, '[data-testid="code-dialog"][open] [data-otp-input]', 60000);
      // The verifier waiting for the code is as good as the password: it stays in page memory.
      const stored = await driver.evaluate<Record<string, string>>(
        `return { ...sessionStorage, ...localStorage };`,
      );
      expect(Object.keys(stored)).not.toContain('temp_auth_key');
      expect(Object.values(stored).filter((v) => /[0-9a-f]{64}/.test(v))).toEqual([]);
      const first = await ctx.service().control.lastCode(email);
      const wrong = first === '000000' ? '111111' : '000000';
      await enterCode(driver, wrong);
      await waitFor(driver, '[data-testid="auth-message"]');
      expect(await textOf(driver, '[data-auth-message-text]')).not.toBe('');
      // The message stands inside the open code dialog, above its backdrop, where it can be used.
      expect(
        await driver.evaluate<boolean>(
          `const m = document.querySelector('[data-testid="auth-message"]');
           return m.closest('dialog') === document.querySelector('[data-testid="code-dialog"][open]');`,
        ),
      ).toBe(true);
      if (ctx.screenshot && ctx.output && form === loginForms[0]) {
        writeFileSync(join(ctx.output, `wrong-code-${driver.engine}.png`), await ctx.screenshot());
      }
      await driver.click('[data-testid="auth-message"] button[aria-label="Close"]');
      await until('the message to close', () =>
        driver.evaluate<boolean>(`return !document.querySelector('[data-testid="auth-message"]');`),
      );
      expect(await waitForPath(driver, '/signin')).toBe('/signin');
      await waitFor(driver, '[data-testid="resend-area"] button');
      const mailsBefore = (await ctx.service().control.outbox(email)).length;
      await driver.click('[data-testid="resend-area"] button');
      await waitFor(driver, '[data-testid="resend-countdown"]');
      expect(await textOf(driver, '[data-auth-message-text]')).toBe('New OTP code sent.');
      const mails = await ctx.service().control.outbox(email);
      expect(mails.length).toBe(mailsBefore + 1);
      await enterCode(driver, mails.at(-1)!.code);
      expect(await waitForPath(driver, '/dashboard', 50000)).toBe(
        '/dashboard?suggest_passkey_activation=true',
      );
      await dismissPasskeySuggestion(driver);
      expect(await openSealedName(driver, sealedName)).toBe('report-2026.pdf');
      const account = await ctx.service().control.storedAccount(email);
      expect(await storedSignIn(driver)).toEqual({
        userId: account.id,
        nsec: account.encrypted_nsec,
      });
    },
  );

  test('recover with the recovery key and set a new password', async () => {
    const driver = ctx.driver();
    await signOut(driver);
    await driver.load('/recover');
    await waitFor(driver, '[data-page="recover"] textarea');
    const since = (await ctx.service().control.requests()).at(-1)?.seq ?? 0;
    await fill(driver, '[data-page="recover"] input[name="email"]', ` ${email.toUpperCase()} `);
    await fill(driver, '[data-page="recover"] textarea', ` ${recoveryKey} `);
    await driver.click('[data-page="recover"] button[type="submit"]');
    await waitFor(driver, '[data-page="recover"][data-step="2"]', 60000);
    expect(await openSealedName(driver, sealedName)).toBe('report-2026.pdf');
    // The page trims and lower-cases the address itself: the service takes it as sent.
    const sent = (await ctx.service().control.requests({ since, target: 'api' })).filter(
      (r) => r.method === 'POST' && /\/auth\/recovery\/(pre-auth|verify)$/.test(r.path),
    );
    expect(
      sent.map((r) => [r.path.split('/').at(-1), (r.body as { email: string }).email]),
    ).toEqual([
      ['pre-auth', email],
      ['verify', email],
    ]);
    expect(await driver.evaluate<string>(`return localStorage.getItem('user_email');`)).toBe(email);
    await fill(driver, 'input[name="new-password"]', newPassword);
    await fill(driver, 'input[name="confirm-new-password"]', newPassword);
    await driver.click('[data-page="recover"] button[type="submit"]');
    expect(await waitForPath(driver, '/dashboard', 60000)).toBe('/dashboard');
    expect(await openSealedName(driver, sealedName)).toBe('report-2026.pdf');
  });

  test('then the old password is refused, the new one and the recovery key work', async () => {
    const driver = ctx.driver();
    const control = ctx.service().control;
    await control.patchAccount(email, { mfa_email: false });
    await signOut(driver);

    await fill(driver, '#login-username', email);
    await fill(driver, '#fileEncryptionPassword', password);
    await driver.click('#login-button');
    await waitFor(driver, '[data-testid="auth-message"]', 60000);
    expect(await waitForPath(driver, '/signin')).toBe('/signin');

    await fill(driver, '#login-username', email);
    await fill(driver, '#fileEncryptionPassword', newPassword);
    await driver.click('#login-button');
    expect(await waitForPath(driver, '/dashboard', 60000)).toBe('/dashboard');
    expect(await openSealedName(driver, sealedName)).toBe('report-2026.pdf');

    await signOut(driver);
    await driver.load('/recover');
    await waitFor(driver, '[data-page="recover"] textarea');
    await fill(driver, '[data-page="recover"] input[name="email"]', email);
    await fill(driver, '[data-page="recover"] textarea', recoveryKey);
    await driver.click('[data-page="recover"] button[type="submit"]');
    await waitFor(driver, '[data-page="recover"][data-step="2"]', 60000);
    expect(await openSealedName(driver, sealedName)).toBe('report-2026.pdf');
  });
}
