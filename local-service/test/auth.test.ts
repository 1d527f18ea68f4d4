// Contract of the auth/ paths: code request, registration, pre-auth, login with the e-mail
// second factor, logout, recovery pre-auth and verify.
import { describe, expect, it } from 'vitest';
import {
  ApiClient,
  control,
  newAccount,
  service,
  signIn,
  signUp,
  useTestService,
} from './harness.ts';
import type { Mail } from '../src/instruments/outbox.ts';

useTestService();

describe('registration', () => {
  it('signs up with the mailed code and starts an HttpOnly, SameSite=Lax session', async () => {
    const client = new ApiClient(service);
    const account = newAccount('New.User@Example.test');
    const request = await client.post('auth/otp/request', {
      email: account.email,
      scope: 'registration',
    });
    expect(request.status).toBe(200);
    expect(request.body.retryAfter).toBe(120);
    const mails = (await control.call('GET', 'outbox?to=new.user@example.test')).body.messages;
    expect(mails).toHaveLength(1);
    expect(mails[0].code).toMatch(/^\d{6}$/);
    expect(mails[0].text).toContain(mails[0].code);

    const reg = await client.post('auth/register', { ...account.fields, otp_code: mails[0].code });
    expect(reg.status).toBe(201);
    expect(reg.body.user_id).toMatch(/^[0-9a-f-]{36}$/);
    const cookie = reg.headers.get('set-cookie')!;
    expect(cookie).toMatch(/^qvn_session=[A-Za-z0-9_-]{43}; /);
    expect(cookie).toContain('HttpOnly');
    expect(cookie).toContain('SameSite=Lax');
    expect(cookie).toContain('Path=/');

    // The address is kept as it was sent: repairing it is the page's business, not the service's.
    const profile = await client.get('account/profile');
    expect(profile.status).toBe(200);
    expect(profile.body).toMatchObject({
      user_id: reg.body.user_id,
      email: 'New.User@Example.test',
    });
  });

  const badFields: [string, unknown, RegExp][] = [
    ['auth_key', 'ab'.repeat(31), /auth_key.*64 lower-case hex/],
    ['auth_key', 'AB'.repeat(32), /auth_key.*64 lower-case hex/],
    ['public_salt', 'zz'.repeat(32), /public_salt.*64 lower-case hex/],
    ['recovery_public_salt', 'CD'.repeat(32), /recovery_public_salt.*64 lower-case hex/],
    ['recovery_auth_key', undefined, /recovery_auth_key/],
    ['encrypted_efk_hex', Buffer.alloc(39).toString('base64'), /encrypted_efk_hex.*40 bytes/],
    ['salt_hex_efk', 'ab'.repeat(16), /salt_hex_efk.*16 bytes/],
    ['recovery_salt_hex', 12, /recovery_salt_hex/],
    ['encrypted_nsec', 'not base64!', /encrypted_nsec.*sealed/],
    ['npub', 'nsec1abc', /npub/],
    ['email', 'no-at-sign', /email/],
    ['otp_code', '12345', /otp_code.*six digits/],
  ];
  it.each(badFields)('refuses a malformed %s with 400', async (name, value, message) => {
    const client = new ApiClient(service);
    const account = newAccount();
    await client.post('auth/otp/request', { email: account.email, scope: 'registration' });
    const body: Record<string, unknown> = {
      ...account.fields,
      otp_code: await control.lastCode(account.email),
    };
    if (value === undefined) delete body[name];
    else body[name] = value;
    const reg = await client.post('auth/register', body);
    expect(reg.status).toBe(400);
    expect(reg.body.error).toMatch(message);
    expect(reg.headers.get('set-cookie')).toBeNull();
  });

  it('lets a wrong code be followed by the right one, and voids the code after five wrong tries', async () => {
    const client = new ApiClient(service);
    const account = newAccount();
    await client.post('auth/otp/request', { email: account.email, scope: 'registration' });
    const code = await control.lastCode(account.email);
    const wrong = code === '000000' ? '111111' : '000000';
    const first = await client.post('auth/register', { ...account.fields, otp_code: wrong });
    expect(first).toMatchObject({ status: 401, body: { error: 'Invalid verification code.' } });
    expect((await client.post('auth/register', { ...account.fields, otp_code: code })).status).toBe(
      201,
    );

    const other = newAccount();
    await client.post('auth/otp/request', { email: other.email, scope: 'registration' });
    const otherCode = await control.lastCode(other.email);
    const otherWrong = otherCode === '000000' ? '111111' : '000000';
    const statuses = [];
    for (let i = 0; i < 5; i++) {
      statuses.push(
        (await client.post('auth/register', { ...other.fields, otp_code: otherWrong })).status,
      );
    }
    expect(statuses).toEqual([401, 401, 401, 401, 429]);
    const late = await client.post('auth/register', { ...other.fields, otp_code: otherCode });
    expect(late.status).toBe(401);
    expect(late.body.error).toMatch(/expired/);
  });

  it('refuses an expired code', async () => {
    await control.call('PATCH', 'settings', { otpTtlSeconds: 0 });
    const client = new ApiClient(service);
    const account = newAccount();
    await client.post('auth/otp/request', { email: account.email, scope: 'registration' });
    const reg = await client.post('auth/register', {
      ...account.fields,
      otp_code: await control.lastCode(account.email),
    });
    expect(reg.status).toBe(401);
    expect(reg.body.error).toMatch(/expired/);
  });

  it('answers 409 for an address that already has an account, and 400 for other scopes', async () => {
    const client = new ApiClient(service);
    const account = await signUp(client, control);
    const again = await client.post('auth/otp/request', {
      email: account.email.toUpperCase(),
      scope: 'registration',
    });
    expect(again.status).toBe(409);
    const scope = await client.post('auth/otp/request', {
      email: 'x@example.test',
      scope: 'change_phone_new',
    });
    expect(scope).toMatchObject({
      status: 400,
      body: { error: 'Unsupported OTP scope: change_phone_new' },
    });
  });
});

describe('sign-in', () => {
  it('gives the login salt for the address in any letter case, never repairs one, 404 for unknown', async () => {
    const account = await signUp(new ApiClient(service), control);
    const client = new ApiClient(service);
    const salt = await client.post('auth/pre-auth', { email: account.email.toUpperCase() });
    expect(salt).toMatchObject({ status: 200, body: { public_salt: account.fields.public_salt } });
    for (const padded of [` ${account.email}`, `${account.email} `, `${account.email}\n`]) {
      const refused = await client.post('auth/pre-auth', { email: padded });
      expect(refused.status).toBe(400);
      expect(refused.body.error).toMatch(/must be an e-mail address/);
    }
    expect((await client.post('auth/pre-auth', { email: 'nobody@example.test' })).status).toBe(404);
  });

  it('mails the sign-in code to the address the account was made with, whatever the spelling', async () => {
    const account = await signUp(
      new ApiClient(service),
      control,
      newAccount('Mixed.Case@Example.test'),
    );
    const client = new ApiClient(service);
    await control.call('DELETE', 'outbox');
    const first = await client.post('auth/login', {
      email: 'mixed.case@example.test',
      auth_key: account.authKey,
    });
    expect(first.status).toBe(202);
    const mails = (await control.call('GET', 'outbox')).body.messages;
    expect(mails.map((m: Mail) => m.to)).toEqual(['Mixed.Case@Example.test']);
    const done = await client.post('auth/login', {
      email: 'MIXED.CASE@example.test',
      auth_key: account.authKey,
      otp_code: mails[0].code,
    });
    expect(done.status).toBe(200);
  });

  it('asks for a code (202), then signs in with it and answers the wrapped key fields', async () => {
    const account = await signUp(new ApiClient(service), control);
    const client = new ApiClient(service);
    const first = await client.post('auth/login', {
      email: account.email,
      auth_key: account.authKey,
    });
    expect(first.status).toBe(202);
    expect(first.headers.get('set-cookie')).toBeNull();
    const code = await control.lastCode(account.email);
    const done = await client.post('auth/login', {
      email: account.email,
      auth_key: account.authKey,
      otp_code: code,
    });
    expect(done.status).toBe(200);
    expect(done.body).toMatchObject({
      encrypted_efk_hex: account.fields.encrypted_efk_hex,
      salt_hex_efk: account.fields.salt_hex_efk,
      encrypted_nsec: account.fields.encrypted_nsec,
      npub: account.fields.npub,
    });
    expect(done.body.user_id).toBeTruthy();
    expect((await client.get('account/profile')).status).toBe(200);
    // The code was used up.
    const replay = await new ApiClient(service).post('auth/login', {
      email: account.email,
      auth_key: account.authKey,
      otp_code: code,
    });
    expect(replay.status).toBe(401);
  });

  it('replaces the waiting code on a resend', async () => {
    const account = await signUp(new ApiClient(service), control);
    const client = new ApiClient(service);
    await client.post('auth/login', { email: account.email, auth_key: account.authKey });
    const firstCode = await control.lastCode(account.email);
    expect(
      (await client.post('auth/login', { email: account.email, auth_key: account.authKey })).status,
    ).toBe(202);
    const secondCode = await control.lastCode(account.email);
    if (firstCode !== secondCode) {
      const old = await client.post('auth/login', {
        email: account.email,
        auth_key: account.authKey,
        otp_code: firstCode,
      });
      expect(old.status).toBe(401);
    }
    const ok = await client.post('auth/login', {
      email: account.email,
      auth_key: account.authKey,
      otp_code: secondCode,
    });
    expect(ok.status).toBe(200);
  });

  const refusals: [
    string,
    (a: ReturnType<typeof newAccount>) => Record<string, unknown>,
    number,
    string,
  ][] = [
    [
      'a wrong verifier',
      (a) => ({ email: a.email, auth_key: 'ab'.repeat(32) }),
      401,
      'Invalid email or password.',
    ],
    [
      'an unknown address',
      () => ({ email: 'nobody@example.test', auth_key: 'ab'.repeat(32) }),
      401,
      'Invalid email or password.',
    ],
    [
      'a verifier that is not hex',
      (a) => ({ email: a.email, auth_key: 'x' }),
      400,
      "Field 'auth_key' must be 64 lower-case hex digits",
    ],
    [
      'the verifier in upper case',
      (a) => ({ email: a.email, auth_key: a.authKey.toUpperCase() }),
      400,
      "Field 'auth_key' must be 64 lower-case hex digits",
    ],
    [
      'a code of five digits',
      (a) => ({ email: a.email, auth_key: a.authKey, otp_code: '12345' }),
      400,
      "Field 'otp_code' must be six digits",
    ],
  ];
  it.each(refusals)('refuses %s', async (_name, body, status, error) => {
    const account = await signUp(new ApiClient(service), control);
    const answer = await new ApiClient(service).post('auth/login', body(account));
    expect(answer).toMatchObject({ status, body: { error } });
    expect(answer.headers.get('set-cookie')).toBeNull();
  });

  it('signs in without a code when the account has no e-mail second factor', async () => {
    const account = await signUp(new ApiClient(service), control);
    await control.call('PATCH', `accounts/${encodeURIComponent(account.email)}`, {
      mfa_email: false,
    });
    const answer = await new ApiClient(service).post('auth/login', {
      email: account.email,
      auth_key: account.authKey,
    });
    expect(answer.status).toBe(200);
  });

  it('ends the session on logout and clears the cookie', async () => {
    const client = new ApiClient(service);
    await signUp(client, control);
    const cookie = client.cookie;
    const out = await client.post('auth/logout');
    expect(out.status).toBe(200);
    expect(out.headers.get('set-cookie')).toMatch(/^qvn_session=; .*Max-Age=0/);
    const stale = new ApiClient(service);
    stale.cookie = cookie;
    expect((await stale.get('account/profile')).status).toBe(401);
    // Logging out without a session is harmless.
    expect((await new ApiClient(service).post('auth/logout')).status).toBe(200);
  });

  it('keeps sessions of two devices apart, and signs the others out for a single-device account', async () => {
    const phone = new ApiClient(service);
    const account = await signUp(phone, control);
    const laptop = new ApiClient(service);
    expect((await signIn(laptop, control, account)).status).toBe(200);
    expect((await phone.get('account/profile')).status).toBe(200);
    expect((await laptop.patch('account/profile', { single_device_session: true })).status).toBe(
      200,
    );
    const tablet = new ApiClient(service);
    expect((await signIn(tablet, control, account)).status).toBe(200);
    expect((await phone.get('account/profile')).status).toBe(401);
    expect((await laptop.get('account/profile')).status).toBe(401);
    expect((await tablet.get('account/profile')).status).toBe(200);
  });
});

describe('recovery', () => {
  it('gives the recovery salt and signs in with the recovery verifier', async () => {
    const account = await signUp(new ApiClient(service), control);
    const client = new ApiClient(service);
    const pre = await client.post('auth/recovery/pre-auth', { email: account.email });
    expect(pre).toMatchObject({
      status: 200,
      body: { recovery_public_salt: account.fields.recovery_public_salt },
    });
    const verify = await client.post('auth/recovery/verify', {
      email: account.email,
      recovery_auth_key: account.recoveryAuthKey,
    });
    expect(verify.status).toBe(200);
    expect(verify.body).toMatchObject({
      encrypted_efk_recovery_hex: account.fields.encrypted_efk_recovery_hex,
      recovery_salt_hex: account.fields.recovery_salt_hex,
      npub: account.fields.npub,
      encrypted_nsec: account.fields.encrypted_nsec,
    });
    expect(verify.headers.get('set-cookie')).toMatch(/HttpOnly; SameSite=Lax/);
    expect((await client.get('account/profile')).status).toBe(200);
  });

  it('refuses a wrong recovery verifier and an unknown address', async () => {
    const account = await signUp(new ApiClient(service), control);
    const client = new ApiClient(service);
    const wrong = await client.post('auth/recovery/verify', {
      email: account.email,
      recovery_auth_key: 'ab'.repeat(32),
    });
    expect(wrong).toMatchObject({ status: 401, body: { error: 'Invalid email or recovery key.' } });
    expect(
      (await client.post('auth/recovery/pre-auth', { email: 'nobody@example.test' })).status,
    ).toBe(404);
  });
});
