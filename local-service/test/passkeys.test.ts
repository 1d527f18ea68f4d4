// Contract of the passkey paths: enrolment (webauthn/options, webauthn/register) and sign-in
// (webauthn/authenticate/options, webauthn/authenticate), against a small authenticator written
// here with Node's own crypto: P-256, "none" attestation, real signatures.
import { describe, expect, it } from 'vitest';
import { randomBytes } from 'node:crypto';
import {
  assert,
  b64url,
  register,
  type Authenticator,
  type CredentialJson,
  type PasskeyRequestOptions,
} from './authenticator.ts';
import { account, ApiClient, client, control, service, signUp, useTestService } from './harness.ts';

useTestService({ signedIn: true });

async function enrol(): Promise<Authenticator> {
  const begin = await client.post('webauthn/options', {});
  expect(begin.status).toBe(200);
  const { response, auth } = register(begin.body.options.publicKey);
  const done = await client.post('webauthn/register', {
    challenge_id: begin.body.challenge_id,
    response,
  });
  expect(done.status).toBe(201);
  expect(done.body.credential_id).toBe(response.id);
  return auth;
}

async function challenge(device = new ApiClient(service)) {
  const answer = await device.post('webauthn/authenticate/options', { email: account.email });
  expect(answer.status).toBe(200);
  return {
    device,
    id: answer.body.challenge_id as string,
    options: answer.body.options.publicKey as PasskeyRequestOptions,
  };
}

describe('passkeys', () => {
  it('an account without a passkey, and an unknown address, answer has_passkey false', async () => {
    for (const email of [account.email, 'nobody@example.test']) {
      const answer = await new ApiClient(service).post('webauthn/authenticate/options', { email });
      expect(answer.status).toBe(200);
      expect(answer.body).toEqual({ has_passkey: false });
    }
  });

  it('enrols a passkey and signs a new device in with it, answering the wrap chain', async () => {
    const auth = await enrol();
    const { device, id, options } = await challenge();
    expect(options.rpId).toBe('localhost');
    expect(options.allowCredentials.map((c) => c.id)).toEqual([b64url(auth.id)]);
    const answer = await device.post('webauthn/authenticate', {
      challenge_id: id,
      response: assert(auth, options),
    });
    expect(answer.status).toBe(200);
    const stored = (await control.call('GET', `accounts/${account.email}`)).body.account;
    expect(answer.body).toEqual({
      user_id: stored.id,
      npub: stored.npub,
      encrypted_nsec: stored.encrypted_nsec,
      encrypted_efk_hex: stored.encrypted_efk_hex,
      salt_hex_efk: stored.salt_hex_efk,
    });
    expect((await device.get('account/profile')).status).toBe(200);
    // The excluded list of a second enrolment names the first passkey.
    const again = await client.post('webauthn/options', {});
    expect(
      again.body.options.publicKey.excludeCredentials.map((c: { id: string }) => c.id),
    ).toEqual([b64url(auth.id)]);
  });

  it('refuses a reused or expired challenge, a counter that does not grow, a foreign origin or relying party', async () => {
    const auth = await enrol();
    const first = await challenge();
    const response = assert(auth, first.options);
    expect(
      (await first.device.post('webauthn/authenticate', { challenge_id: first.id, response }))
        .status,
    ).toBe(200);
    const replayed = await first.device.post('webauthn/authenticate', {
      challenge_id: first.id,
      response,
    });
    expect(replayed.status).toBe(400);
    expect(replayed.body.error).toBe('Unknown or already used passkey challenge.');

    const cases: [string, (o: PasskeyRequestOptions) => CredentialJson, number, string][] = [
      [
        'the same counter again',
        (o) => assert(auth, o, { count: auth.count }),
        401,
        'Passkey sign-in failed.',
      ],
      [
        'another origin',
        (o) => assert(auth, o, { origin: 'https://phish.example' }),
        401,
        'Passkey sign-in failed.',
      ],
      [
        'another relying party',
        (o) => assert(auth, o, { rpId: 'example.test' }),
        401,
        'Passkey sign-in failed.',
      ],
      [
        'another challenge',
        (o) => assert(auth, { ...o, challenge: b64url(randomBytes(32)) }),
        401,
        'Passkey sign-in failed.',
      ],
    ];
    for (const [what, make, status, text] of cases) {
      const c = await challenge();
      const answer = await c.device.post('webauthn/authenticate', {
        challenge_id: c.id,
        response: make(c.options),
      });
      expect([what, answer.status, answer.body.error]).toEqual([what, status, text]);
    }

    await control.call('PATCH', 'settings', { passkeyChallengeTtlSeconds: 0 });
    const late = await challenge();
    const expired = await late.device.post('webauthn/authenticate', {
      challenge_id: late.id,
      response: assert(auth, late.options),
    });
    expect(expired.body.error).toBe('The passkey challenge has expired.');
    // A refused attempt used its challenge up as well.
    expect(
      (
        await late.device.post('webauthn/authenticate', {
          challenge_id: late.id,
          response: assert(auth, late.options),
        })
      ).status,
    ).toBe(400);
  });

  it('enrolment needs a session, its own challenge and the right origin', async () => {
    expect((await new ApiClient(service).post('webauthn/options', {})).status).toBe(401);
    const begin = await client.post('webauthn/options', {});
    const other = new ApiClient(service);
    await signUp(other, control);
    const { response } = register(begin.body.options.publicKey);
    expect(
      (await other.post('webauthn/register', { challenge_id: begin.body.challenge_id, response }))
        .status,
    ).toBe(400);
    const again = await client.post('webauthn/options', {});
    const foreign = register(again.body.options.publicKey, 'https://phish.example').response;
    const refused = await client.post('webauthn/register', {
      challenge_id: again.body.challenge_id,
      response: foreign,
    });
    expect(refused.status).toBe(400);
    expect(refused.body.error).toMatch(/^Passkey registration failed/);
  });
});

describe('the passkeys of the account and its second factors', () => {
  const call = (method: string, path: string, json?: unknown) =>
    client.call(method, path, { json });

  it("lists the passkeys in enrolment order and deletes one of its own, not another account's", async () => {
    const first = await enrol();
    const second = await enrol();
    const listed = await client.get('webauthn/credentials');
    expect(listed.status).toBe(200);
    expect(listed.body.credentials.map((c: { credential_id: string }) => c.credential_id)).toEqual([
      b64url(first.id),
      b64url(second.id),
    ]);
    expect(new Date(listed.body.credentials[0].created_at).getTime()).toBeGreaterThan(0);

    const stranger = new ApiClient(service);
    await signUp(stranger, control);
    expect((await stranger.call('DELETE', `webauthn/credentials/${b64url(first.id)}`)).status).toBe(
      404,
    );

    expect(
      (await call('DELETE', `webauthn/credentials/${encodeURIComponent(b64url(first.id))}`)).status,
    ).toBe(200);
    const after = await client.get('webauthn/credentials');
    expect(after.body.credentials.map((c: { credential_id: string }) => c.credential_id)).toEqual([
      b64url(second.id),
    ]);
    // The deleted passkey no longer signs in.
    const c = await challenge();
    expect(c.options.allowCredentials.map((a) => a.id)).toEqual([b64url(second.id)]);
  });

  it('keeps one second factor: e-mail codes go only with a passkey, the last passkey only with e-mail codes', async () => {
    expect((await client.get('account/mfa')).body).toEqual({ active: ['email'] });
    const refused = await call('PATCH', 'account/mfa', { enabled: false });
    expect(refused.status).toBe(409);
    expect(refused.body.error).toEqual({
      code: 'passkey_required',
      message: 'A passkey is required before email 2FA can be turned off.',
    });

    const auth = await enrol();
    expect((await client.get('account/mfa')).body).toEqual({ active: ['email', 'passkey'] });
    const off = await call('PATCH', 'account/mfa', { enabled: false });
    expect([off.status, off.body]).toEqual([200, { active: ['passkey'] }]);
    // A password sign-in no longer asks for a code.
    const login = await new ApiClient(service).post('auth/login', {
      email: account.email,
      auth_key: account.authKey,
    });
    expect(login.status).toBe(200);

    const last = await call('DELETE', `webauthn/credentials/${b64url(auth.id)}`);
    expect(last.status).toBe(409);
    expect((await call('PATCH', 'account/mfa', { enabled: true })).body).toEqual({
      active: ['email', 'passkey'],
    });
    expect((await call('DELETE', `webauthn/credentials/${b64url(auth.id)}`)).status).toBe(200);
    const again = await new ApiClient(service).post('auth/login', {
      email: account.email,
      auth_key: account.authKey,
    });
    expect(again.status).toBe(202);
  });

  it('a second-factor change needs a session that proved the password recently', async () => {
    await control.call('PATCH', 'settings', { freshAuthSeconds: 0 });
    const stale = await call('PATCH', 'account/mfa', { enabled: true });
    expect([stale.status, stale.body.error]).toEqual([403, 'fresh authentication required']);
    await control.call('PATCH', 'settings', { freshAuthSeconds: 900 });
    expect((await call('PATCH', 'account/mfa', { enabled: true })).status).toBe(200);
  });
});
