// Contract of the account/ paths: profile with storage figures, password change and the
// recovery reset, sharing-key registration, backup heartbeat.
import { randomBytes } from 'node:crypto';
import { describe, expect, it } from 'vitest';
import {
  ApiClient,
  control,
  newAccount,
  service,
  signIn,
  signUp,
  useTestService,
  type Account,
} from './harness.ts';

useTestService();

const hex = (n: number) => randomBytes(n).toString('hex');
const b64 = (n: number) => randomBytes(n).toString('base64');

function newPassword() {
  return {
    new_auth_key: hex(32),
    new_public_salt: hex(32),
    new_encrypted_efk_hex: b64(40),
    new_salt_hex_efk: b64(16),
  };
}

async function loginWith(account: Account, authKey: string) {
  await control.call('PATCH', `accounts/${encodeURIComponent(account.email)}`, {
    mfa_email: false,
  });
  return new ApiClient(service).post('auth/login', { email: account.email, auth_key: authKey });
}

describe('account/profile', () => {
  it('answers identity, storage figures and no sharing keys before they are registered', async () => {
    const client = new ApiClient(service);
    const account = await signUp(client, control);
    const profile = await client.get('account/profile');
    expect(profile.status).toBe(200);
    expect(profile.body).toMatchObject({
      email: account.email,
      npub: account.fields.npub,
      max_storage_size: 10 * 1024 ** 3,
      used_storage_size: 0,
      single_device_session: false,
    });
    expect(profile.body).not.toHaveProperty('x25519_public_key');
    expect(profile.body).not.toHaveProperty('encrypted_x25519_privkey');
  });

  const patches: [string, unknown, number][] = [
    ['turns single-device sessions on', { single_device_session: true }, 200],
    ['refuses a non-boolean', { single_device_session: 'yes' }, 400],
    ['refuses a field it does not change', { email: 'other@example.test' }, 400],
    ['refuses an empty change', {}, 400],
  ];
  it.each(patches)('PATCH %s', async (_name, body, status) => {
    const client = new ApiClient(service);
    await signUp(client, control);
    const answer = await client.patch('account/profile', body);
    expect(answer.status).toBe(status);
    if (status === 200) expect(answer.body.single_device_session).toBe(true);
    else expect(typeof answer.body.error).toBe('string');
  });
});

describe('account/password', () => {
  it('changes the password with the current verifier; the old one stops working', async () => {
    const client = new ApiClient(service);
    const account = await signUp(client, control);
    const next = newPassword();
    const answer = await client.post('account/password', {
      current_auth_key: account.authKey,
      ...next,
    });
    expect(answer.status).toBe(200);
    expect((await loginWith(account, account.authKey)).status).toBe(401);
    const fresh = await loginWith(account, next.new_auth_key);
    expect(fresh.status).toBe(200);
    expect(fresh.body).toMatchObject({
      encrypted_efk_hex: next.new_encrypted_efk_hex,
      salt_hex_efk: next.new_salt_hex_efk,
    });
    expect(
      (await new ApiClient(service).post('auth/pre-auth', { email: account.email })).body
        .public_salt,
    ).toBe(next.new_public_salt);
  });

  it('refuses a wrong current verifier with 403 (not 401, which would end the session)', async () => {
    const client = new ApiClient(service);
    await signUp(client, control);
    const answer = await client.post('account/password', {
      current_auth_key: hex(32),
      ...newPassword(),
    });
    expect(answer).toMatchObject({
      status: 403,
      body: { error: 'Current password is incorrect.' },
    });
    expect((await client.get('account/profile')).status).toBe(200);
  });

  it('resets after recovery verify; the recovery key still recovers afterwards', async () => {
    const account = await signUp(new ApiClient(service), control);
    const client = new ApiClient(service);
    await client.post('auth/recovery/verify', {
      email: account.email,
      recovery_auth_key: account.recoveryAuthKey,
    });
    const next = newPassword();
    const reset = await client.post('account/password', { ...next, recovery_flow: true });
    expect(reset.status).toBe(200);
    // The recovery privilege is spent: a second reset on the same session needs the password.
    const again = await client.post('account/password', { ...newPassword(), recovery_flow: true });
    expect(again.status).toBe(403);
    expect((await loginWith(account, account.authKey)).status).toBe(401);
    expect((await loginWith(account, next.new_auth_key)).status).toBe(200);
    const recoverAgain = await new ApiClient(service).post('auth/recovery/verify', {
      email: account.email,
      recovery_auth_key: account.recoveryAuthKey,
    });
    expect(recoverAgain.status).toBe(200);
  });

  it('refuses recovery_flow on a session made by a password sign-in', async () => {
    const client = new ApiClient(service);
    const account = await signUp(new ApiClient(service), control);
    expect((await signIn(client, control, account)).status).toBe(200);
    const answer = await client.post('account/password', { ...newPassword(), recovery_flow: true });
    expect(answer.status).toBe(403);
    expect((await loginWith(account, account.authKey)).status).toBe(200);
  });

  it('refuses recovery_flow once the recovery window has passed', async () => {
    await control.call('PATCH', 'settings', { recoveryWindowSeconds: 0 });
    const account = await signUp(new ApiClient(service), control);
    const client = new ApiClient(service);
    await client.post('auth/recovery/verify', {
      email: account.email,
      recovery_auth_key: account.recoveryAuthKey,
    });
    await new Promise((r) => setTimeout(r, 5));
    expect(
      (await client.post('account/password', { ...newPassword(), recovery_flow: true })).status,
    ).toBe(403);
  });

  const malformed: [string, Record<string, unknown>][] = [
    ['new_auth_key', { new_auth_key: 'abc' }],
    ['new_public_salt', { new_public_salt: 42 }],
    ['new_encrypted_efk_hex', { new_encrypted_efk_hex: b64(41) }],
    ['new_salt_hex_efk', { new_salt_hex_efk: hex(16) }],
    ['recovery_flow', { recovery_flow: 'true' }],
  ];
  it.each(malformed)('refuses a malformed %s with 400', async (name, override) => {
    const client = new ApiClient(service);
    const account = await signUp(client, control);
    const answer = await client.post('account/password', {
      current_auth_key: account.authKey,
      ...newPassword(),
      ...override,
    });
    expect(answer.status).toBe(400);
    expect(answer.body.error).toContain(name);
  });
});

describe('account/x25519-keys', () => {
  it('registers the pair once; the profile then carries both fields', async () => {
    const client = new ApiClient(service);
    await signUp(client, control);
    const keys = { public_key: b64(32), encrypted_privkey: b64(72), salt: hex(16) };
    expect((await client.post('account/x25519-keys', keys)).status).toBe(200);
    const profile = await client.get('account/profile');
    expect(profile.body).toMatchObject({
      x25519_public_key: keys.public_key,
      encrypted_x25519_privkey: keys.encrypted_privkey,
    });
    const second = await client.post('account/x25519-keys', {
      public_key: b64(32),
      encrypted_privkey: b64(72),
      salt: hex(16),
    });
    expect(second.status).toBe(409);
    expect((await client.get('account/profile')).body.x25519_public_key).toBe(keys.public_key);
  });

  const bad: [string, Record<string, unknown>][] = [
    ['public_key', { public_key: b64(31) }],
    ['encrypted_privkey', { encrypted_privkey: b64(48) }],
    ['salt', { salt: b64(16) }],
    ['salt', { salt: hex(16).toUpperCase() }],
  ];
  it.each(bad)('refuses a malformed %s', async (name, override) => {
    const client = new ApiClient(service);
    await signUp(client, control);
    const answer = await client.post('account/x25519-keys', {
      public_key: b64(32),
      encrypted_privkey: b64(72),
      salt: hex(16),
      ...override,
    });
    expect(answer.status).toBe(400);
    expect(answer.body.error).toContain(name);
  });
});

describe('account/backup-heartbeat', () => {
  const report = {
    device_id: '2b1f0f3e-8f0c-4c8e-9d55-0d9a3c1b6f21',
    device_name: 'desk',
    platform: 'linux-x86_64',
    app_version: '0.17.0',
    watched_count: 2,
    queued_count: 5,
    folder_id_in_vault: '',
  };

  it('records the latest report per device', async () => {
    const client = new ApiClient(service);
    await signUp(client, control, newAccount());
    expect((await client.post('account/backup-heartbeat', report)).status).toBe(204);
    expect(
      (await client.post('account/backup-heartbeat', { ...report, queued_count: 0 })).status,
    ).toBe(204);
    const devices = (await control.call('GET', 'devices')).body.devices;
    expect(devices).toHaveLength(1);
    expect(devices[0]).toMatchObject({
      device_id: report.device_id,
      queued_count: 0,
      watched_count: 2,
    });
  });

  it('shows every stored row of an account on the control port', async () => {
    const client = new ApiClient(service);
    const account = newAccount();
    await signUp(client, control, account);
    const made = await client.post('vault/folders', {
      file_name_ciphertext: 'Automatic uploads',
      parent_folder_id: '',
      encrypted_file_key: '',
      encrypted_file_key_salt: '',
    });
    const items = (await control.call('GET', `items?email=${encodeURIComponent(account.email)}`))
      .body.items;
    expect(items).toEqual([
      expect.objectContaining({
        id: made.body.file_id,
        parent_id: '',
        is_folder: true,
        file_name: 'Automatic uploads',
        deleted: false,
      }),
    ]);
  });

  it('answers 401 without a session and 400 for a malformed report', async () => {
    expect((await new ApiClient(service).post('account/backup-heartbeat', report)).status).toBe(
      401,
    );
    const client = new ApiClient(service);
    await signUp(client, control);
    const bad = await client.post('account/backup-heartbeat', { ...report, watched_count: -1 });
    expect(bad.status).toBe(400);
    expect(bad.body.error).toContain('watched_count');
  });
});
