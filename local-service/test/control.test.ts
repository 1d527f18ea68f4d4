// Contract of the control port: fault switches per path, the request log, the outbox, settings,
// account seeding, reset, and its refusal of anything a web page could send.
import { request } from 'node:http';
import { describe, expect, it, vi } from 'vitest';
import {
  account,
  ApiClient,
  client,
  control,
  newAccount,
  send,
  service,
  signIn,
  uploadFile,
  useTestService,
  type UploadPart,
} from './harness.ts';
import type { Fault } from '../src/instruments/faults.ts';
import type { LoggedRequest } from '../src/instruments/request-log.ts';

useTestService({ signedIn: true });

describe('fault switches', () => {
  const statuses: [string, Record<string, unknown>, number, unknown][] = [
    ['401 with the session-expired text', { status: 401 }, 401, { error: 'Session expired' }],
    [
      '426 with minVersion and storeUrl',
      { status: 426, minVersion: '0.6.0', storeUrl: 'https://store.example/quorvane' },
      426,
      {
        error: 'This client version is no longer supported.',
        minVersion: '0.6.0',
        storeUrl: 'https://store.example/quorvane',
      },
    ],
    [
      '426 without them',
      { status: 426 },
      426,
      { error: 'This client version is no longer supported.' },
    ],
    ['500', { status: 500 }, 500, { error: 'Internal server error (injected fault)' }],
    [
      '507 quota_exceeded',
      { status: 507 },
      507,
      { error: { code: 'quota_exceeded', message: 'Storage limit reached.' } },
    ],
    ['a body of its own', { status: 400, body: { error: 'custom' } }, 400, { error: 'custom' }],
  ];
  it.each(statuses)('answers %s on the named path only', async (_name, setting, status, body) => {
    expect(
      (await control.call('POST', 'faults', { path: 'account/profile', ...setting })).status,
    ).toBe(201);
    const answer = await client.get('account/profile');
    expect(answer.status).toBe(status);
    expect(answer.body).toEqual(body);
    expect((await client.get('vault/folders/%2F')).status).toBe(200);
  });

  it('matches "*" against one segment (the root\'s "%2F" too) and a method when given', async () => {
    await control.call('POST', 'faults', { path: 'vault/folders/*', method: 'get', status: 500 });
    expect((await client.get('vault/folders/%2F?limit=100')).status).toBe(500);
    expect((await client.get('vault/folders/trash')).status).toBe(500);
    expect(
      (
        await client.post('vault/folders', {
          file_name_ciphertext: 'x',
          parent_folder_id: '',
          encrypted_file_key: '',
          encrypted_file_key_salt: '',
        })
      ).status,
    ).toBe(201);
  });

  it('fires a limited number of times, then the path answers normally again', async () => {
    await control.call('POST', 'faults', { path: 'account/profile', status: 500, times: 2 });
    const statuses = [];
    for (let i = 0; i < 3; i++) statuses.push((await client.get('account/profile')).status);
    expect(statuses).toEqual([500, 500, 200]);
    expect((await control.call('GET', 'faults')).body.faults).toEqual([]);
  });

  it('delays an answer', async () => {
    await control.call('POST', 'faults', { path: 'account/profile', delayMs: 300 });
    const started = Date.now();
    const answer = await client.get('account/profile');
    expect(answer.status).toBe(200);
    expect(Date.now() - started).toBeGreaterThanOrEqual(290);
  });

  it('drops the connection without an answer', async () => {
    await control.call('POST', 'faults', { path: 'auth/login', drop: true });
    await expect(
      client.post('auth/login', { email: account.email, auth_key: account.authKey }),
    ).rejects.toThrow();
    const [entry] = (await control.call('GET', 'requests')).body.requests.filter(
      (r: LoggedRequest) => r.path.endsWith('auth/login'),
    );
    expect(entry.status).toBe(0);
  });

  it('switches the bucket too', async () => {
    await control.call('POST', 'faults', {
      target: 'bucket',
      method: 'PUT',
      path: 'uploads/**',
      status: 500,
    });
    const init = await client.post('vault/uploads', { file_size: 50, parent_folder_id: '' });
    const put = await send('PUT', init.body.presigned_url, {
      body: Buffer.alloc(50),
      headers: { 'Content-Type': 'application/octet-stream' },
    });
    expect(put.status).toBe(500);
  });

  it.each([
    ['fails', { status: 500 }, 500],
    ['drops', { drop: true }, 'closed'],
  ] as const)(
    '%s one given part PUT once, and that part goes through afterwards',
    async (_name, what, first) => {
      await control.call('POST', 'faults', {
        target: 'bucket',
        method: 'PUT',
        path: 'uploads/*/parts/2',
        times: 1,
        ...what,
      });
      const init = await client.post('vault/uploads/multipart/init', {
        file_size: 16777216,
        parent_folder_id: '',
        part_count: 2,
      });
      const url = (n: number) => init.body.parts.find((p: UploadPart) => p.part_number === n).url;
      const body = Buffer.alloc(16777216 - 10485788);
      const answer = await send('PUT', url(2), { body }).then(
        (r) => r.status,
        () => 'closed',
      );
      expect(answer).toBe(first);
      expect((await send('PUT', url(2), { body })).status).toBe(200);
    },
  );

  it('lists, removes one and clears all', async () => {
    const a = (await control.call('POST', 'faults', { path: 'a', status: 500 })).body;
    await control.call('POST', 'faults', { path: 'b', status: 500 });
    expect((await control.call('GET', 'faults')).body.faults.map((f: Fault) => f.path)).toEqual([
      'a',
      'b',
    ]);
    expect((await control.call('DELETE', `faults/${a.id}`)).status).toBe(204);
    expect((await control.call('GET', 'faults')).body.faults.map((f: Fault) => f.path)).toEqual([
      'b',
    ]);
    await control.call('DELETE', 'faults');
    expect((await control.call('GET', 'faults')).body.faults).toEqual([]);
  });

  const badSettings: [string, unknown][] = [
    ['no path', { status: 500 }],
    ['nothing to do', { path: 'x' }],
    ['a status out of range', { path: 'x', status: 99 }],
    ['an unknown target', { path: 'x', status: 500, target: 'relay' }],
    ['a negative delay', { path: 'x', delayMs: -1 }],
  ];
  it.each(badSettings)('refuses a switch with %s', async (_name, setting) => {
    expect((await control.call('POST', 'faults', setting)).status).toBe(400);
  });
});

describe('request log', () => {
  it('records the client version, the session and the body with every secret redacted', async () => {
    await control.call('DELETE', 'requests');
    const other = new ApiClient(service);
    await signIn(other, control, account);
    await other.get('account/profile');
    const entries = (await control.call('GET', 'requests?target=api')).body.requests;
    expect(entries.map((e: LoggedRequest) => [e.method, e.path, e.status])).toEqual([
      ['POST', '/apiv2/auth/login', 202],
      ['POST', '/apiv2/auth/login', 200],
      ['GET', '/apiv2/account/profile', 200],
    ]);
    expect(entries[1].body).toEqual({
      email: account.email,
      auth_key: '[redacted]',
      otp_code: '[redacted]',
    });
    expect(entries[0].clientVersion).toBe('0.5.0');
    expect(entries[0].session).toEqual({ present: false, userId: null });
    expect(entries[2].session.present).toBe(true);
    expect(entries[2].session.userId).toMatch(/^[0-9a-f-]{36}$/);
    const text = JSON.stringify(entries);
    expect(text).not.toContain(account.authKey);
    expect(text).not.toContain(other.cookie!.split('=')[1]);
  });

  it('keeps storage bodies as size and SHA-256 only, and redacts signatures and upload keys', async () => {
    await control.call('DELETE', 'requests');
    const file = await uploadFile(client, '', Buffer.alloc(40, 7));
    const entries = (await control.call('GET', 'requests')).body.requests;
    const put = entries.find((e: LoggedRequest) => e.target === 'bucket');
    expect(put).toMatchObject({ method: 'PUT', status: 200, bodySize: 40 });
    expect(put.bodySha256).toMatch(/^[0-9a-f]{64}$/);
    expect(put.body).toBeUndefined();
    expect(put.query['X-Qvn-Signature']).toBe('[redacted]');
    const complete = entries.find(
      (e: LoggedRequest) => e.path === `/apiv2/vault/uploads/${file}/complete`,
    );
    expect(complete.body.temp_key).toBe('[redacted]');
    const since = entries.at(-1).seq;
    await client.get('account/profile');
    expect((await control.call('GET', `requests?since=${since}`)).body.requests).toHaveLength(1);
  });

  it('prints request lines without codes, cookies or query strings', async () => {
    const lines: string[] = [];
    const spy = vi
      .spyOn(console, 'log')
      .mockImplementation((...args) => void lines.push(args.join(' ')));
    service.state.options.logRequests = true;
    try {
      const other = new ApiClient(service);
      await signIn(other, control, account);
      await uploadFile(other);
    } finally {
      service.state.options.logRequests = false;
      spy.mockRestore();
    }
    const code = await control.lastCode(account.email);
    const printed = lines.join('\n');
    expect(printed).toContain('POST /apiv2/auth/login 200');
    expect(printed).not.toMatch(new RegExp(`\\b${code}\\b`));
    expect(printed).not.toContain('qvn_session');
    expect(printed).not.toContain('X-Qvn-Signature');
  });
});

describe('mails on the console', () => {
  it('prints each mail with its recipient, subject and code when printMail is on', async () => {
    const lines: string[] = [];
    const spy = vi
      .spyOn(console, 'log')
      .mockImplementation((...args) => void lines.push(args.join(' ')));
    service.state.options.printMail = true;
    try {
      await new ApiClient(service).post('auth/otp/request', {
        email: 'Printed@Example.test',
        scope: 'registration',
      });
    } finally {
      service.state.options.printMail = false;
      spy.mockRestore();
    }
    const code = await control.lastCode('printed@example.test');
    expect(lines).toEqual([
      `mail   to Printed@Example.test: "Your Quorvane verification code" (registration), code ${code}`,
    ]);
  });
});

describe('outbox, accounts, settings and reset', () => {
  it('filters the outbox by address and clears it', async () => {
    const other = newAccount();
    await client.post('auth/otp/request', { email: other.email, scope: 'registration' });
    expect(
      (await control.call('GET', `outbox?to=${encodeURIComponent(other.email)}`)).body.messages,
    ).toHaveLength(1);
    expect((await control.call('GET', 'outbox')).body.messages).toHaveLength(2);
    await control.call('DELETE', 'outbox');
    expect((await control.call('GET', 'outbox')).body.messages).toEqual([]);
  });

  it('seeds an account that can sign in without a code', async () => {
    const seeded = newAccount();
    const answer = await control.call('POST', 'accounts', { ...seeded.fields, mfa_email: false });
    expect(answer.status).toBe(201);
    const login = await new ApiClient(service).post('auth/login', {
      email: seeded.email,
      auth_key: seeded.authKey,
    });
    expect(login.status).toBe(200);
    expect((await control.call('POST', 'accounts', seeded.fields)).status).toBe(409);
  });

  it('shows an account as stored: the verifier only as its hash, the wraps as sent', async () => {
    const seeded = newAccount();
    await control.call('POST', 'accounts', seeded.fields);
    const stored = (
      await control.call('GET', `accounts/${encodeURIComponent(seeded.email.toUpperCase())}`)
    ).body.account;
    expect(stored.email).toBe(seeded.email);
    expect(stored.encrypted_efk_hex).toBe(seeded.fields.encrypted_efk_hex);
    expect(stored.auth_hash).not.toContain(seeded.authKey);
    expect((await control.call('GET', 'accounts/nobody%40example.test')).status).toBe(404);
  });

  it('refuses unknown settings and wrong types', async () => {
    expect((await control.call('PATCH', 'settings', { noSuch: 1 })).status).toBe(400);
    expect((await control.call('PATCH', 'settings', { exposeEtag: 'no' })).status).toBe(400);
    expect((await control.call('PATCH', 'settings', { presignTtlSeconds: -5 })).status).toBe(400);
  });

  it('forgets every account, session and setting on reset', async () => {
    await control.call('PATCH', 'settings', { exposeEtag: false });
    expect((await control.call('POST', 'reset')).status).toBe(204);
    expect((await client.get('account/profile')).status).toBe(401);
    expect(
      (await new ApiClient(service).post('auth/pre-auth', { email: account.email })).status,
    ).toBe(404);
    expect((await control.call('GET', 'settings')).body.exposeEtag).toBe(true);
  });
});

describe('guards', () => {
  it('refuses requests that carry an Origin (web pages) and bodies that are not JSON', async () => {
    const fromPage = await send('POST', `${service.controlOrigin}/reset`, {
      headers: { Origin: 'http://127.0.0.1:4173' },
    });
    expect(fromPage.status).toBe(403);
    const form = await send('POST', `${service.controlOrigin}/faults`, {
      body: '{"path":"x","status":500}',
      headers: { 'Content-Type': 'text/plain' },
    });
    expect(form.status).toBe(415);
    expect((await control.call('GET', 'faults')).body.faults).toEqual([]);
  });

  it('refuses a foreign Host header (DNS rebinding)', async () => {
    const port = Number(new URL(service.controlOrigin).port);
    const status = await new Promise<number>((resolve, reject) => {
      const req = request(
        { host: '127.0.0.1', port, path: '/outbox', headers: { Host: 'attacker.example' } },
        (res) => {
          res.resume();
          resolve(res.statusCode!);
        },
      );
      req.on('error', reject);
      req.end();
    });
    expect(status).toBe(403);
  });

  it('answers 501 for paths it does not serve', async () => {
    const answer = await control.call('GET', 'no/such/path');
    expect(answer.status).toBe(501);
    expect(answer.body.error).toMatch(/Not implemented by the control port/);
  });
});
