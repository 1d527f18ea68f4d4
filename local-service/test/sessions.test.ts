// Contract of the sessions list: every device's session with its masked address and last
// activity, the caller's own marked; ending one deletes it, so its next request is refused.
import { describe, expect, it } from 'vitest';
import { maskedAddress } from '../src/api/security.ts';
import {
  account,
  ApiClient,
  client,
  control,
  service,
  signIn,
  signUp,
  useTestService,
} from './harness.ts';

useTestService({ signedIn: true });

describe('account/sessions', () => {
  it("lists the sessions of the account only, the caller's marked current", async () => {
    const laptop = new ApiClient(service);
    expect((await signIn(laptop, control, account)).status).toBe(200);
    await signUp(new ApiClient(service), control);

    const listed = await client.get('account/sessions');
    expect(listed.status).toBe(200);
    const sessions = listed.body.sessions;
    expect(sessions).toHaveLength(2);
    expect(sessions.map((s: { is_current: boolean }) => s.is_current)).toEqual([true, false]);
    for (const s of sessions) {
      expect(s.session_id).toMatch(/^[0-9a-f-]{36}$/);
      expect(s.ip_address_masked).toBe('127.0.0.***');
      expect(Number.isNaN(Date.parse(s.last_active))).toBe(false);
    }
    // The identifier shown is not the cookie.
    expect(client.cookie).not.toContain(sessions[0].session_id);
  });

  it("ending another session refuses its next request; other accounts' sessions cannot be ended", async () => {
    const laptop = new ApiClient(service);
    await signIn(laptop, control, account);
    const other = (await client.get('account/sessions')).body.sessions.find(
      (s: { is_current: boolean }) => !s.is_current,
    );

    const stranger = new ApiClient(service);
    await signUp(stranger, control);
    expect(
      (
        await stranger.call('DELETE', 'account/sessions', {
          json: { session_ids: [other.session_id] },
        })
      ).status,
    ).toBe(404);
    expect((await laptop.get('account/profile')).status).toBe(200);

    const ended = await client.call('DELETE', 'account/sessions', {
      json: { session_ids: [other.session_id] },
    });
    expect([ended.status, ended.body]).toEqual([200, { ok: true, ended: 1 }]);
    expect((await laptop.get('account/profile')).status).toBe(401);
    expect((await client.get('account/sessions')).body.sessions).toHaveLength(1);
    expect((await client.get('account/profile')).status).toBe(200);
  });

  it.each([[{}], [{ session_ids: [] }], [{ session_ids: 'abc' }], [{ session_ids: [7] }]])(
    'refuses the body %j',
    async (body) => {
      expect((await client.call('DELETE', 'account/sessions', { json: body })).status).toBe(400);
    },
  );

  it.each([
    ['127.0.0.1', '127.0.0.***'],
    ['::ffff:10.1.2.3', '10.1.2.***'],
    ['2001:db8:85a3::8a2e:370:7334', '2001:db8:85a3:***'],
    [null, undefined],
  ])('masks %s as %s', (ip, masked) => {
    expect(maskedAddress(ip)).toBe(masked);
  });
});
