// Contract of the privacy paths: consent records, data exports, the account deletion with its
// cancellation window, and the contact form.
import { pbkdf2Sync, randomBytes } from 'node:crypto';
import { describe, expect, it } from 'vitest';
import {
  ApiClient,
  control,
  newAccount,
  send,
  service,
  signIn,
  signUp,
  useTestService,
  type Account,
} from './harness.ts';

useTestService();

const password = 'Corr3ct-Horse-battery';

/** An account whose verifier comes from a real password, as the client derives it. */
async function accountWithPassword(client: ApiClient): Promise<Account> {
  const account = newAccount();
  const salt = randomBytes(32).toString('hex');
  const authKey = pbkdf2Sync(password, Buffer.from(salt, 'hex'), 200000, 32, 'sha256').toString(
    'hex',
  );
  account.authKey = authKey;
  account.fields.auth_key = authKey;
  account.fields.public_salt = salt;
  return signUp(client, control, account);
}

const stored = async (email: string) =>
  (await control.call('GET', `accounts/${encodeURIComponent(email)}`)).body.account;

describe('account/consent', () => {
  it('takes both body forms from a signed-in caller and refuses anyone else', async () => {
    const client = new ApiClient(service);
    expect(
      (await client.patch('account/consent', { categories: { analytics: true } })).status,
    ).toBe(401);
    await signUp(client, control);
    const flat = {
      marketing_emails: false,
      analytics: null,
      optional_cookies: true,
      policy_version_hash: 'qvn-dev-policy-v1',
    };
    expect((await client.patch('account/consent', flat)).body).toMatchObject({
      ok: true,
      optional_cookies: true,
      analytics: null,
    });
    const prefs = await client.patch('account/consent', {
      categories: { analytics: true, marketing_emails: false, optional_cookies: false },
    });
    expect(prefs.status).toBe(200);
    expect(
      (await client.patch('account/consent', { categories: { analytics: 'yes' } })).status,
    ).toBe(400);
    expect((await client.patch('account/consent', { analytics: true })).status).toBe(400);
  });
});

describe('account/export', () => {
  it('has no export at first; a request is answered with its estimate and then served', async () => {
    const client = new ApiClient(service);
    const account = await signUp(client, control);
    expect((await client.get('account/export')).body).toEqual({ last_export: null });
    const request = await client.post('account/export');
    expect(request.status).toBe(202);
    expect(Date.parse(request.body.estimated_ready_at)).not.toBeNaN();
    const last = (await client.get('account/export')).body.last_export;
    expect(last).toMatchObject({ status: 'ready' });
    const file = await send('GET', last.download_url);
    expect(file.status).toBe(200);
    expect(JSON.parse(file.bytes.toString()).account.email).toBe(account.email);
    // Another number with the same MAC, or a changed MAC, opens nothing.
    expect(
      (
        await send(
          'GET',
          last.download_url.replace(
            /\/files\/(\d+)\//,
            (_m: string, n: string) => `/files/${Number(n) + 1}/`,
          ),
        )
      ).status,
    ).toBe(404);
    expect((await send('GET', last.download_url.slice(0, -2) + 'AA')).status).toBe(404);
  });

  it('shows a pending export without an address until it is ready', async () => {
    await control.call('PATCH', 'settings', { exportReadySeconds: 3600 });
    const client = new ApiClient(service);
    await signUp(client, control);
    await client.post('account/export');
    const last = (await client.get('account/export')).body.last_export;
    expect(last.status).toBe('pending');
    expect(last.download_url).toBeUndefined();
  });
});

describe('account deletion', () => {
  it('needs the phrase and the password, keeps the account through the window and honours the cancellation', async () => {
    const client = new ApiClient(service);
    const account = await accountWithPassword(client);
    const del = (body: Record<string, unknown>) => client.call('DELETE', 'account', { json: body });
    expect(
      (
        await del({
          password,
          confirmation_phrase: 'delete my account',
          confirmation: 'delete my account',
        })
      ).status,
    ).toBe(400);
    expect(
      (
        await del({
          password: 'wrong-password',
          confirmation_phrase: 'DELETE MY ACCOUNT',
          confirmation: 'DELETE MY ACCOUNT',
        })
      ).status,
    ).toBe(403);
    const scheduled = await del({
      password,
      confirmation_phrase: 'DELETE MY ACCOUNT',
      confirmation: 'DELETE MY ACCOUNT',
    });
    expect(scheduled.status).toBe(200);
    const due = Date.parse(scheduled.body.scheduled_hard_deletion_at);
    expect(due - Date.now()).toBeGreaterThan(13.9 * 24 * 3600 * 1000);
    expect(
      (
        await del({
          password,
          confirmation_phrase: 'DELETE MY ACCOUNT',
          confirmation: 'DELETE MY ACCOUNT',
        })
      ).status,
    ).toBe(409);

    // Within the window the account still signs in, on this device and on another.
    expect((await client.get('account/profile')).status).toBe(200);
    await control.call('PATCH', `accounts/${encodeURIComponent(account.email)}`, {
      mfa_email: false,
    });
    const other = new ApiClient(service);
    expect((await signIn(other, control, account)).status).toBe(200);

    expect((await other.post('account/deletion/cancel')).body).toEqual({
      ok: true,
      cancelled: true,
    });
    expect((await stored(account.email)).deletion_due_at).toBeNull();
    expect((await client.post('account/deletion/cancel')).status).toBe(409);
  });

  it('removes the account once the window has ended', async () => {
    await control.call('PATCH', 'settings', { deletionWindowSeconds: 0 });
    const client = new ApiClient(service);
    const account = await accountWithPassword(client);
    const gone = await client.call('DELETE', 'account', {
      json: {
        password,
        confirmation_phrase: 'DELETE MY ACCOUNT',
        confirmation: 'DELETE MY ACCOUNT',
      },
    });
    expect(gone.status).toBe(200);
    expect((await client.get('account/profile')).status).toBe(401);
    expect(
      (await control.call('GET', `accounts/${encodeURIComponent(account.email)}`)).status,
    ).toBe(404);
  });
});

describe('contact', () => {
  it('forwards a complete message to the support mailbox and refuses a short one', async () => {
    const client = new ApiClient(service);
    const message = {
      name: 'Ada',
      email: 'ada@example.test',
      subject: 'Hello',
      message: 'A message of some length.',
    };
    expect((await client.post('contact', message)).status).toBe(200);
    const mails = (await control.call('GET', 'outbox?to=support@quorvane.localhost')).body.messages;
    expect(mails.at(-1)).toMatchObject({ scope: 'contact', subject: 'Hello' });
    expect(mails.at(-1).text).toContain('From: Ada <ada@example.test>');
    expect((await client.post('contact', { ...message, message: 'too short' })).status).toBe(400);
  });
});
