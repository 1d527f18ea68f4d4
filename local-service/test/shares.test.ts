// Contract of sharing: users/lookup, shares to an account and by password link, the two lists,
// revocation, the public read and download without a session, expiry, and the passkey unlock of
// a share bound to the recipient's passkey (with the test authenticator's real signatures).
import { randomBytes } from 'node:crypto';
import { describe, expect, it } from 'vitest';
import { assert, register } from './authenticator.ts';
import {
  ApiClient,
  client as alice,
  control,
  send,
  service,
  signUp,
  uploadFile,
  useTestService,
  type Account,
} from './harness.ts';

useTestService({ signedIn: true });

const b64 = (bytes: number) => randomBytes(bytes).toString('base64');
const registerKey = (client: ApiClient) =>
  client.post('account/x25519-keys', {
    public_key: b64(32),
    encrypted_privkey: b64(72),
    salt: randomBytes(16).toString('hex'),
  });
const inDays = (days: number) => Math.floor(Date.now() / 1000) + days * 86400;
const KDF = { alg: 'argon2id', mem_kib: 65536, time: 3, par: 4 };

async function recipient(): Promise<{ client: ApiClient; account: Account; userId: string }> {
  const client = new ApiClient(service);
  const account = await signUp(client, control);
  expect((await registerKey(client)).status).toBe(200);
  return { client, account, userId: (await client.get('account/profile')).body.user_id };
}

const userShare = (fileId: string, userId: string, extra: Record<string, unknown> = {}) =>
  alice.post('shares', {
    mode: 'user',
    file_id: fileId,
    recipient_user_id: userId,
    ephemeral_pubkey: b64(32),
    wrapped_key: b64(72),
    expires_at: inDays(30),
    require_passkey: false,
    ...extra,
  });

const passwordShare = (fileId: string, extra: Record<string, unknown> = {}) =>
  alice.post('shares', {
    mode: 'password',
    file_id: fileId,
    salt: b64(16),
    kdf_params: KDF,
    wrapped_key: b64(72),
    expires_at: inDays(7),
    require_passkey: false,
    ...extra,
  });

const anonymous = () => new ApiClient(service);
const errorCode = (body: { error?: { code?: string } } | undefined) => body?.error?.code;

describe('shares', () => {
  it('finds an account by address, with its sharing key once registered', async () => {
    const bob = new ApiClient(service);
    const account = await signUp(bob, control);
    const before = await alice.post('users/lookup', { email: account.email.toUpperCase() });
    expect(before.status).toBe(200);
    expect(before.body.found).toBe(true);
    expect(before.body.x25519_public_key).toBeUndefined();
    await registerKey(bob);
    const after = await alice.post('users/lookup', { email: account.email });
    expect(after.body.x25519_public_key).toBe(
      (await bob.get('account/profile')).body.x25519_public_key,
    );
    expect((await alice.post('users/lookup', { email: 'nobody@example.test' })).body).toEqual({
      found: false,
    });
    expect((await anonymous().post('users/lookup', { email: account.email })).status).toBe(401);
  });

  it('a user share reaches its recipient alone, with the wrapped key and the sealed file', async () => {
    const bytes = randomBytes(300);
    const fileId = await uploadFile(alice, '', bytes);
    const bob = await recipient();
    const made = await userShare(fileId, bob.userId);
    expect(made.status).toBe(201);
    const shareId = made.body.share_id;

    const received = await bob.client.get('shares/received');
    expect(received.body.shares).toHaveLength(1);
    const row = received.body.shares[0];
    expect(row).toMatchObject({
      share_id: shareId,
      file_id: fileId,
      mode: 'user',
      require_passkey: false,
    });
    expect(row.sender_user_id).toBe((await alice.get('account/profile')).body.user_id);
    expect(row.wrapped_key).toHaveLength(96);

    const download = await bob.client.get(`shares/${shareId}/download`);
    expect(download.status).toBe(200);
    expect((await send('GET', download.body.url)).bytes.equals(bytes)).toBe(true);
    const stored = (
      await control.call(
        'GET',
        `items?email=${encodeURIComponent((await alice.get('account/profile')).body.email)}`,
      )
    ).body.items;
    expect(download.body.file_name_ciphertext).toBe(stored[0].file_name);

    // Not the owner's list of received shares, not another account's download, not the public page.
    expect((await alice.get('shares/received')).body.shares).toEqual([]);
    const carol = await recipient();
    expect((await carol.client.get(`shares/${shareId}/download`)).status).toBe(404);
    expect((await anonymous().get(`shares/${shareId}/download`)).status).toBe(401);
    expect((await anonymous().get(`shares/${shareId}/public`)).status).toBe(403);
    expect((await alice.get('shares')).body.shares).toMatchObject([
      { share_id: shareId, mode: 'user', recipient_user_id: bob.userId },
    ]);
  });

  it('a password link opens without a session until it is revoked or expires', async () => {
    const bytes = randomBytes(200);
    const fileId = await uploadFile(alice, '', bytes);
    const shareId = (await passwordShare(fileId)).body.share_id;
    const visitor = anonymous();
    const info = await visitor.get(`shares/${shareId}/public`);
    expect(info.status).toBe(200);
    expect(info.body).toMatchObject({ require_passkey: false, kdf_params: KDF });
    expect(info.body.salt).toHaveLength(24);
    const download = await visitor.get(`shares/${shareId}/download`);
    expect((await send('GET', download.body.url)).bytes.equals(bytes)).toBe(true);
    expect((await visitor.get('shares/no-such-share/public')).status).toBe(404);

    // Only the owner revokes; afterwards every read says so and the lists drop it.
    const other = await recipient();
    expect((await other.client.call('DELETE', `shares/${shareId}`)).status).toBe(404);
    expect((await alice.call('DELETE', `shares/${shareId}`)).status).toBe(204);
    for (const path of ['public', 'download']) {
      const refused = await visitor.get(`shares/${shareId}/${path}`);
      expect([refused.status, errorCode(refused.body)]).toEqual([410, 'share_revoked']);
    }
    expect((await alice.get('shares')).body.shares).toEqual([]);

    const later = (await passwordShare(fileId)).body.share_id;
    expect((await control.call('POST', `shares/${later}/expire`)).status).toBe(204);
    const expired = await visitor.get(`shares/${later}/public`);
    expect([expired.status, errorCode(expired.body)]).toEqual([410, 'share_expired']);
  });

  it.each([
    ['a password link asking for a passkey', { require_passkey: true }, 400],
    ['a short wrapped key', { wrapped_key: b64(32) }, 400],
    ['an expiry in the past', { expires_at: inDays(-1) }, 400],
    ['a file of another account', { file_id: 'not-mine' }, 404],
  ])('refuses %s', async (_what, extra, status) => {
    const fileId = await uploadFile(alice);
    expect((await passwordShare(fileId, extra)).status).toBe(status);
  });

  it("a passkey-bound share releases its key only to the recipient's passkey assertion", async () => {
    const fileId = await uploadFile(alice);
    const bob = await recipient();
    const shareId = (await userShare(fileId, bob.userId, { require_passkey: true })).body.share_id;
    const [row] = (await bob.client.get('shares/received')).body.shares;
    expect(row.require_passkey).toBe(true);
    expect(row.wrapped_key).toBeUndefined();
    expect((await bob.client.get(`shares/${shareId}/download`)).status).toBe(403);
    expect((await bob.client.post(`shares/${shareId}/passkey-options`, {})).status).toBe(400);

    const begin = await bob.client.post('webauthn/options', {});
    const { response, auth } = register(begin.body.options.publicKey);
    expect(
      (
        await bob.client.post('webauthn/register', {
          challenge_id: begin.body.challenge_id,
          response,
        })
      ).status,
    ).toBe(201);

    const options = await bob.client.post(`shares/${shareId}/passkey-options`, {});
    expect(options.status).toBe(200);
    const publicKey = options.body.options.publicKey;
    const wrong = await bob.client.post(`shares/${shareId}/passkey-unlock`, {
      challenge_id: options.body.challenge_id,
      response: assert(auth, { ...publicKey, challenge: randomBytes(32).toString('base64url') }),
    });
    expect(wrong.status).toBe(403);

    const again = (await bob.client.post(`shares/${shareId}/passkey-options`, {})).body;
    const unlock = {
      challenge_id: again.challenge_id,
      response: assert(auth, again.options.publicKey),
    };
    const unlocked = await bob.client.post(`shares/${shareId}/passkey-unlock`, unlock);
    expect(unlocked.status).toBe(200);
    expect(Object.keys(unlocked.body).sort()).toEqual([
      'download_url',
      'ephemeral_pubkey',
      'file_name_ciphertext',
      'wrapped_key',
    ]);
    expect(unlocked.body.wrapped_key).toHaveLength(96);
    // The challenge answers once.
    expect((await bob.client.post(`shares/${shareId}/passkey-unlock`, unlock)).status).toBe(400);
  });
});
