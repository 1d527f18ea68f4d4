// What every API path shares: 501 for paths the stand-in does not serve, 400 for malformed
// bodies, 401 without a valid session, 413 for oversized bodies, CORS for the browser-mode page.
import { describe, expect, it } from 'vitest';
import {
  ApiClient,
  browserOrigin,
  client,
  control,
  send,
  service,
  signUp,
  useTestService,
  clientHeaders,
} from './harness.ts';

useTestService({ signedIn: true });

const bodyPaths: [string, string][] = [
  ['POST', 'auth/pre-auth'],
  ['POST', 'auth/login'],
  ['POST', 'auth/otp/request'],
  ['POST', 'auth/register'],
  ['POST', 'auth/recovery/pre-auth'],
  ['POST', 'auth/recovery/verify'],
  ['POST', 'account/password'],
  ['PATCH', 'account/profile'],
  ['POST', 'account/x25519-keys'],
  ['POST', 'account/backup-heartbeat'],
  ['POST', 'vault/folders'],
  ['PATCH', 'vault/files/some-id'],
  ['POST', 'vault/files/delete'],
  ['POST', 'vault/files/restore'],
  ['POST', 'vault/uploads'],
  ['POST', 'vault/uploads/some-id/complete'],
  ['POST', 'vault/uploads/multipart/init'],
  ['POST', 'vault/uploads/multipart/complete'],
  ['POST', 'vault/uploads/multipart/abort'],
  ['POST', 'vault/uploads/multipart/refresh-urls'],
  ['POST', 'ai/chat'],
  ['POST', 'ai/images'],
];

const sessionPaths: [string, string][] = [
  ['GET', 'account/profile'],
  ['PATCH', 'account/profile'],
  ['POST', 'account/password'],
  ['POST', 'account/x25519-keys'],
  ['POST', 'account/backup-heartbeat'],
  ['GET', 'vault/folders/%2F'],
  ['POST', 'vault/folders'],
  ['GET', 'vault/search'],
  ['PATCH', 'vault/files/some-id'],
  ['POST', 'vault/files/delete'],
  ['POST', 'vault/files/restore'],
  ['GET', 'vault/files/some-id/download'],
  ['POST', 'vault/uploads'],
  ['POST', 'vault/uploads/some-id/complete'],
  ['POST', 'vault/uploads/multipart/init'],
  ['POST', 'vault/uploads/multipart/complete'],
  ['POST', 'vault/uploads/multipart/abort'],
  ['POST', 'vault/uploads/multipart/refresh-urls'],
  ['GET', 'vault/uploads/multipart/parts?upload_id=x&temp_key=y'],
  ['POST', 'ai/chat'],
  ['POST', 'ai/images'],
  ['GET', 'ai/providers'],
  ['GET', 'ai/usage?capability=chat'],
];

describe('paths not served', () => {
  const unserved: [string, string][] = [
    ['PUT', '/apiv2/webauthn/credentials'],
    ['POST', '/apiv2/account/sessions'],
    ['PUT', '/apiv2/account'],
    ['PUT', '/apiv2/shares'],
    ['DELETE', '/apiv2/account/profile'],
    ['GET', '/apiv2/no/such/path'],
    ['GET', '/apiv1/account/profile'],
    ['GET', '/'],
  ];
  it.each(unserved)('%s %s answers 501 with a clear error', async (method, path) => {
    const answer = await send(method, `${service.apiOrigin}${path}`, {
      headers: { ...clientHeaders, Cookie: client.cookie! },
    });
    expect(answer.status).toBe(501);
    expect(answer.body).toEqual({
      error: `Not implemented by the local service: ${method} ${path}`,
      code: 'not_implemented',
    });
  });
});

describe("the client's version header", () => {
  const versions: [string, Record<string, string>, number, RegExp | null][] = [
    ['no header', {}, 400, /Header 'X-Client-Version' is required/],
    ['an empty one', { 'X-Client-Version': '' }, 400, /must be a version/],
    ['a word', { 'X-Client-Version': 'latest' }, 400, /must be a version/],
    ["the client's own", { 'X-Client-Version': '0.5.0' }, 200, null],
    ['a later one', { 'X-Client-Version': '12.0.3' }, 200, null],
  ];
  it.each(versions)('an API request with %s answers %i', async (_name, headers, status, error) => {
    const answer = await send('GET', `${service.apiBase}/account/profile`, {
      headers: { Cookie: client.cookie!, ...headers },
    });
    expect(answer.status).toBe(status);
    if (error) expect(answer.body.error).toMatch(error);
  });

  it('is asked before the path is looked up, and not of a preflight', async () => {
    expect((await send('GET', `${service.apiBase}/no/such/path`)).status).toBe(400);
    const preflight = await send('OPTIONS', `${service.apiBase}/auth/login`, {
      headers: { Origin: browserOrigin, 'Access-Control-Request-Method': 'POST' },
    });
    expect(preflight.status).toBe(204);
  });
});

describe('malformed bodies', () => {
  const bodies: [string, string, RegExp][] = [
    ['broken JSON', '{"email": ', /Malformed JSON body/],
    ['a JSON list', '[]', /a JSON object is required/],
    ['JSON null', 'null', /a JSON object is required/],
    ['no body', '', /a JSON object is required/],
  ];
  for (const [kind, text, message] of bodies) {
    it.each(bodyPaths)(`%s %s answers 400 for ${kind}`, async (method, path) => {
      const answer = await client.call(method, path, {
        body: text,
        headers: { 'Content-Type': 'application/json' },
      });
      expect(answer.status).toBe(400);
      expect(answer.body.error).toMatch(message);
    });
  }

  const types: [string, Record<string, string>][] = [
    ['no Content-Type', {}],
    ['Content-Type text/plain', { 'Content-Type': 'text/plain' }],
    [
      'Content-Type application/x-www-form-urlencoded',
      { 'Content-Type': 'application/x-www-form-urlencoded' },
    ],
  ];
  for (const [kind, headers] of types) {
    it.each(bodyPaths)(
      `%s %s answers 400 naming the header for a JSON body with ${kind}`,
      async (method, path) => {
        const answer = await client.call(method, path, { body: '{}', headers });
        expect(answer.status).toBe(400);
        expect(answer.body.error).toMatch(/Header 'Content-Type' must be application\/json/);
      },
    );
  }

  it('takes a JSON body whose Content-Type carries a charset', async () => {
    const answer = await client.call('POST', 'auth/pre-auth', {
      body: JSON.stringify({ email: 'nobody@example.test' }),
      headers: { 'Content-Type': 'application/json; charset=utf-8' },
    });
    expect(answer.status).toBe(404);
  });

  it('answers 413 for a body above 2 MiB', async () => {
    const answer = await client.call('POST', 'vault/folders', {
      body: 'x'.repeat(2 * 1024 * 1024 + 1),
    });
    expect(answer.status).toBe(413);
  });
});

describe('sessions', () => {
  const cookies: [string, string | undefined][] = [
    ['no cookie', undefined],
    ['a made-up session', 'qvn_session=' + 'A'.repeat(43)],
    ['a malformed cookie', 'qvn_session=../../etc'],
  ];
  for (const [kind, cookie] of cookies) {
    it.each(sessionPaths)(
      `%s %s answers 401 "Session expired" with ${kind}`,
      async (method, path) => {
        const headers: Record<string, string> = {
          ...clientHeaders,
          'Content-Type': 'application/json',
        };
        if (cookie) headers.Cookie = cookie;
        const body = method === 'GET' ? undefined : '{}';
        const answer = await send(method, `${service.apiBase}/${path}`, { body, headers });
        expect(answer.status).toBe(401);
        expect(answer.body).toEqual({ error: 'Session expired' });
      },
    );
  }

  it('expires sessions after their lifetime', async () => {
    await control.call('PATCH', 'settings', { sessionTtlSeconds: 0 });
    const fresh = new ApiClient(service);
    await signUp(fresh, control);
    expect((await fresh.get('account/profile')).status).toBe(401);
  });
});

describe('CORS of the API for the browser-mode page', () => {
  it('answers the preflight of a JSON request with the client-version header', async () => {
    const answer = await send('OPTIONS', `${service.apiBase}/auth/login`, {
      headers: {
        Origin: browserOrigin,
        'Access-Control-Request-Method': 'POST',
        'Access-Control-Request-Headers': 'content-type,x-client-version',
      },
    });
    expect(answer.status).toBe(204);
    expect(answer.headers.get('access-control-allow-origin')).toBe(browserOrigin);
    expect(answer.headers.get('access-control-allow-credentials')).toBe('true');
    expect(answer.headers.get('access-control-allow-headers')).toMatch(/X-Client-Version/i);
  });

  it('lets the page read answers with credentials, also error answers', async () => {
    const ok = await client.get('account/profile', { headers: { Origin: browserOrigin } });
    expect(ok.headers.get('access-control-allow-origin')).toBe(browserOrigin);
    expect(ok.headers.get('access-control-allow-credentials')).toBe('true');
    const refused = await send('GET', `${service.apiBase}/account/profile`, {
      headers: { ...clientHeaders, Origin: browserOrigin },
    });
    expect(refused.status).toBe(401);
    expect(refused.headers.get('access-control-allow-origin')).toBe(browserOrigin);
  });

  it('gives other origins nothing', async () => {
    const answer = await client.get('account/profile', {
      headers: { Origin: 'https://evil.example' },
    });
    expect(answer.headers.get('access-control-allow-origin')).toBeNull();
    const preflight = await send('OPTIONS', `${service.apiBase}/auth/login`, {
      headers: { Origin: 'https://evil.example', 'Access-Control-Request-Method': 'POST' },
    });
    expect(preflight.status).toBe(403);
  });
});
