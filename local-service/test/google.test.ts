// Contract of Google sign-in: the fake identity provider's desktop code flow with PKCE and its key
// set, and auth/google, auth/google/register verifying the ID tokens it issues.
import { createHash, generateKeyPairSync, randomBytes, sign } from 'node:crypto';
import { describe, expect, it } from 'vitest';
import {
  ApiClient,
  control,
  newAccount,
  send,
  service,
  signUp,
  testGoogleClientId,
  useTestService,
} from './harness.ts';

useTestService();

const chooseAccount = (email: string, extra: Record<string, unknown> = {}) =>
  control.call('POST', 'identity/account', { email, ...extra });

async function idToken(changes: { audience?: string; issuer?: string } = {}): Promise<string> {
  return (await control.call('POST', 'identity/token', changes)).body.id_token;
}

function registration(token: string) {
  const { fields } = newAccount();
  const {
    email: _email,
    encrypted_efk_recovery_hex: _a,
    recovery_salt_hex: _b,
    recovery_auth_key: _c,
    recovery_public_salt: _d,
    ...rest
  } = fields;
  return { id_token: token, ...rest };
}

describe('the identity provider', () => {
  it('runs the code flow with PKCE to a loopback redirect and issues tokens signed by its published key', async () => {
    await chooseAccount('flow@example.test');
    const verifier = randomBytes(32).toString('base64url');
    const challenge = createHash('sha256').update(verifier).digest('base64url');
    const redirect = 'http://127.0.0.1:50123/';
    const query = new URLSearchParams({
      client_id: testGoogleClientId,
      response_type: 'code',
      redirect_uri: redirect,
      scope: 'openid email profile',
      state: 'state-1',
      code_challenge: challenge,
      code_challenge_method: 'S256',
    });
    const auth = await send('GET', `${service.identityOrigin}/o/oauth2/v2/auth?${query}`);
    expect(auth.status).toBe(302);
    const back = new URL(auth.headers.get('location')!);
    expect(back.origin + back.pathname).toBe(redirect);
    expect(back.searchParams.get('state')).toBe('state-1');
    const code = back.searchParams.get('code')!;

    const exchange = (form: Record<string, string>) =>
      send('POST', `${service.identityOrigin}/token`, {
        body: new URLSearchParams(form).toString(),
        headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
      });
    const base = {
      grant_type: 'authorization_code',
      client_id: testGoogleClientId,
      redirect_uri: redirect,
      code,
    };
    expect(
      (await exchange({ ...base, code_verifier: randomBytes(32).toString('base64url') })).status,
    ).toBe(400);
    // The failed attempt used the code up: the flow starts again.
    const second = new URL(
      (await send('GET', `${service.identityOrigin}/o/oauth2/v2/auth?${query}`)).headers.get(
        'location',
      )!,
    );
    const tokens = await exchange({
      ...base,
      code: second.searchParams.get('code')!,
      code_verifier: verifier,
    });
    expect(tokens.status).toBe(200);
    expect(tokens.body.refresh_token).toBeTruthy();
    const answer = await new ApiClient(service).post('auth/google', {
      id_token: tokens.body.id_token,
    });
    expect(answer.status).toBe(201);
    expect(answer.body).toEqual({ email: 'flow@example.test' });

    const refreshed = await exchange({
      grant_type: 'refresh_token',
      client_id: testGoogleClientId,
      refresh_token: tokens.body.refresh_token,
    });
    expect(refreshed.status).toBe(200);
    expect(refreshed.body.id_token.split('.')).toHaveLength(3);

    for (const [what, change] of [
      ['no PKCE', { code_challenge_method: 'plain' }],
      ['a redirect elsewhere', { redirect_uri: 'https://elsewhere.example/' }],
      ['another client', { client_id: 'other' }],
    ] as const) {
      const refused = await send(
        'GET',
        `${service.identityOrigin}/o/oauth2/v2/auth?${new URLSearchParams({ ...Object.fromEntries(query), ...change })}`,
      );
      expect([what, refused.status]).toEqual([what, 400]);
    }
  });
});

describe('auth/google', () => {
  it('answers 201 for a new address, registers it as the provider spells it without a recovery key, then knows it', async () => {
    await chooseAccount('New.Google@Example.test');
    const token = await idToken();
    const device = new ApiClient(service);
    expect((await device.post('auth/google', { id_token: token })).status).toBe(201);
    const created = await device.post('auth/google/register', registration(token));
    expect(created.status).toBe(201);
    expect((await device.get('account/profile')).body.email).toBe('New.Google@Example.test');
    const stored = (await control.call('GET', 'accounts/new.google@example.test')).body.account;
    expect(stored.id).toBe(created.body.user_id);
    expect([stored.encrypted_efk_recovery_hex, stored.recovery_public_salt]).toEqual(['', '']);
    await control.call('PATCH', 'accounts/new.google@example.test', { mfa_email: false });
    const again = await new ApiClient(service).post('auth/google', { id_token: token });
    expect([again.status, again.body]).toEqual([200, { email: 'New.Google@Example.test' }]);
    expect((await device.post('auth/google/register', registration(token))).status).toBe(409);
  });

  it('asks an account with e-mail codes on for the mailed code (202), then answers 200 with its e-mail', async () => {
    const account = await signUp(new ApiClient(service), control);
    await chooseAccount(account.email);
    const token = await idToken();
    const device = new ApiClient(service);
    await control.call('DELETE', 'outbox');
    const first = await device.post('auth/google', { id_token: token });
    expect([first.status, first.body.mfa_required]).toEqual([202, 'email']);
    expect(first.headers.get('set-cookie')).toBeNull();
    const code = await control.lastCode(account.email);
    const wrong = await device.post('auth/google', {
      id_token: token,
      otp_code: code === '000000' ? '111111' : '000000',
    });
    expect([wrong.status, wrong.body.error]).toEqual([401, 'Invalid verification code.']);
    const answer = await device.post('auth/google', { id_token: token, otp_code: code });
    expect([answer.status, answer.body]).toEqual([200, { email: account.email }]);
    expect(answer.headers.get('set-cookie')).toBeNull();
    // Used once.
    expect((await device.post('auth/google', { id_token: token, otp_code: code })).status).toBe(
      401,
    );
  });

  it('answers 200 at once for an account with e-mail codes off', async () => {
    const account = await signUp(new ApiClient(service), control);
    await control.call('PATCH', `accounts/${encodeURIComponent(account.email)}`, {
      mfa_email: false,
    });
    await chooseAccount(account.email);
    const answer = await new ApiClient(service).post('auth/google', { id_token: await idToken() });
    expect([answer.status, answer.body]).toEqual([200, { email: account.email }]);
  });

  it('refuses a token with another signature, issuer, audience, an expired one, an unverified address', async () => {
    await chooseAccount('check@example.test');
    const good = await idToken();
    const [header, claims] = good
      .split('.')
      .slice(0, 2)
      .map((p) => JSON.parse(Buffer.from(p, 'base64url').toString() || '{}'));
    const forge = (changes: Record<string, unknown>) => {
      const { privateKey } = generateKeyPairSync('rsa', { modulusLength: 2048 });
      const body = `${Buffer.from(JSON.stringify(header)).toString('base64url')}.${Buffer.from(JSON.stringify({ ...claims, ...changes })).toString('base64url')}`;
      return `${body}.${sign('sha256', Buffer.from(body), privateKey).toString('base64url')}`;
    };
    const tampered = good.split('.');
    tampered[1] = Buffer.from(JSON.stringify({ ...claims, email: 'other@example.test' })).toString(
      'base64url',
    );
    const cases: [string, string][] = [
      ['another key', forge({})],
      ['a changed claim', tampered.join('.')],
      ['another audience', await idToken({ audience: 'someone-else.apps.googleusercontent.com' })],
      ['another issuer', await idToken({ issuer: 'https://accounts.example' })],
    ];
    await control.call('POST', 'identity/account', {
      email: 'check@example.test',
      token_ttl_seconds: 0,
    });
    cases.push(['an expired token', await idToken()]);
    await control.call('POST', 'identity/account', {
      email: 'check@example.test',
      email_verified: false,
    });
    cases.push(['an unverified address', await idToken()]);
    for (const [what, token] of cases) {
      const answer = await new ApiClient(service).post('auth/google', { id_token: token });
      expect([what, answer.status]).toEqual([what, 401]);
    }
  });
});
