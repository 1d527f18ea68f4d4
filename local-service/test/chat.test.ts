// Contract of the chat's relays and blob servers: the relay protocol for gift wraps in each mode,
// the lookup of another account's chat key, the upload with its authorisation event and the
// download by hash.
import { createHash } from 'node:crypto';
import { describe, expect, it } from 'vitest';
import WebSocket from 'ws';
import { finalizeEvent, generateSecretKey, getPublicKey, type Event } from 'nostr-tools/pure';
import { nip19 } from 'nostr-tools';
import {
  ApiClient,
  control,
  newAccount,
  send,
  service,
  signUp,
  useTestService,
} from './harness.ts';

useTestService();

const secret = generateSecretKey();
const wrap = (content = 'sealed', kind = 1059, p = getPublicKey(secret)): Event =>
  finalizeEvent(
    { kind, created_at: Math.floor(Date.now() / 1000), tags: [['p', p]], content },
    secret,
  );

/** One relay connection that collects every message it gets. */
async function connect(url: string) {
  const socket = new WebSocket(url);
  const received: unknown[][] = [];
  const waiters: (() => void)[] = [];
  socket.on('message', (data) => {
    received.push(JSON.parse(data.toString()));
    waiters.splice(0).forEach((w) => w());
  });
  await new Promise<void>((resolve, reject) => {
    socket.once('open', () => resolve());
    socket.once('error', reject);
  });
  const next = async (match: (m: unknown[]) => boolean) => {
    for (;;) {
      const found = received.find(match);
      if (found) return found;
      await new Promise<void>((r) => waiters.push(r));
    }
  };
  return { socket, received, send: (m: unknown[]) => socket.send(JSON.stringify(m)), next };
}

describe('relays', () => {
  it('stores a gift wrap, answers OK true, replays it to a REQ by "#p", delivers new ones live', async () => {
    const url = service.relayUrls[2]!;
    expect(url).toMatch(/\/nostr$/);
    const a = await connect(url);
    const first = wrap();
    a.send(['EVENT', first]);
    expect(await a.next((m) => m[0] === 'OK')).toEqual(['OK', first.id, true, '']);
    const b = await connect(url);
    b.send(['REQ', 's1', { kinds: [1059], '#p': [getPublicKey(secret)], limit: 10 }]);
    expect((await b.next((m) => m[0] === 'EVENT'))[2]).toMatchObject({
      id: first.id,
      sig: first.sig,
      content: 'sealed',
    });
    await b.next((m) => m[0] === 'EOSE');
    const second = wrap('again');
    a.send(['EVENT', second]);
    expect((await b.next((m) => m[0] === 'EVENT' && (m[2] as Event).id === second.id))[1]).toBe(
      's1',
    );
    a.socket.close();
    b.socket.close();
  });

  it.each([
    ['a forged signature', { ...wrap(), sig: '0'.repeat(128) }, /^invalid: /],
    ['another kind', wrap('note', 1), /^blocked: kind 1 /],
  ])('refuses %s with OK false', async (_what, event, reason) => {
    const a = await connect(service.relayUrls[0]!);
    a.send(['EVENT', event]);
    const ok = await a.next((m) => m[0] === 'OK');
    expect(ok[2]).toBe(false);
    expect(ok[3]).toMatch(reason);
    a.socket.close();
  });

  it('switches modes from the control port: refuse, silent, down, accept', async () => {
    const mode = (m: string) => control.call('PUT', 'relays/1/mode', { mode: m });
    const url = service.relayUrls[1]!;
    expect((await mode('refuse')).status).toBe(200);
    const a = await connect(url);
    const refused = wrap();
    a.send(['EVENT', refused]);
    expect((await a.next((m) => m[0] === 'OK'))[2]).toBe(false);

    await mode('silent');
    const unanswered = wrap('silent');
    a.send(['EVENT', unanswered]);
    a.send(['REQ', 'probe', { kinds: [1059] }]);
    await mode('refuse');
    a.send(['REQ', 'after', { kinds: [1059] }]);
    await a.next((m) => m[0] === 'CLOSED' && m[1] === 'after');
    expect(a.received.filter((m) => m[1] === unanswered.id || m[1] === 'probe')).toEqual([]);

    const closed = new Promise((r) => a.socket.once('close', r));
    await mode('down');
    await closed;
    await expect(connect(url)).rejects.toThrow();

    await mode('accept');
    const back = await connect(url);
    back.send(['EVENT', refused]);
    expect((await back.next((m) => m[0] === 'OK'))[2]).toBe(true);
    back.socket.close();
    expect((await control.call('PUT', 'relays/1/mode', { mode: 'sleepy' })).status).toBe(400);
  });
});

describe('users/lookup', () => {
  it("answers another account's chat key as npub and as hex; an unknown address is not found", async () => {
    const key = getPublicKey(generateSecretKey());
    const other = newAccount();
    other.fields.npub = nip19.npubEncode(key);
    await signUp(new ApiClient(service), control, other);
    const client = new ApiClient(service);
    await signUp(client, control);
    const found = await client.post('users/lookup', { email: other.email.toUpperCase() });
    expect(found.status).toBe(200);
    expect(found.body).toMatchObject({ npub: other.fields.npub, public_key: key });
    expect((await client.post('users/lookup', { email: 'nobody@example.test' })).body).toEqual({
      found: false,
    });
    expect((await new ApiClient(service).post('users/lookup', { email: other.email })).status).toBe(
      401,
    );
  });
});

describe('blob servers', () => {
  const bytes = Buffer.from('\x89PNG attachment bytes');
  const sha = createHash('sha256').update(bytes).digest('hex');
  const auth = (over: Partial<{ kind: number; x: string; expiration: number }> = {}) => {
    const now = Math.floor(Date.now() / 1000);
    const event = finalizeEvent(
      {
        kind: over.kind ?? 24242,
        created_at: now,
        content: 'Upload Blob',
        tags: [
          ['t', 'upload'],
          ['expiration', String(over.expiration ?? now + 3600)],
          ['x', over.x ?? sha],
        ],
      },
      secret,
    );
    return `Nostr ${Buffer.from(JSON.stringify(event)).toString('base64')}`;
  };
  const put = (authorization?: string, index = 0) =>
    send('PUT', `${service.blobOrigins[index]}/upload`, {
      body: bytes,
      headers: {
        'Content-Type': 'image/png',
        ...(authorization ? { Authorization: authorization } : {}),
      },
    });

  it('asks for authorisation in the preflight, stores an authorised upload and serves it by hash', async () => {
    const head = await send('HEAD', `${service.blobOrigins[0]}/upload`, {
      headers: {
        'X-SHA-256': sha,
        'X-Content-Length': String(bytes.length),
        'X-Content-Type': 'image/png',
      },
    });
    expect(head.status).toBe(401);
    const answer = await put(auth());
    expect(answer.status).toBe(200);
    expect(answer.body).toMatchObject({
      url: `${service.blobOrigins[0]}/${sha}.png`,
      sha256: sha,
      size: bytes.length,
    });
    const got = await send('GET', answer.body.url);
    expect(got.headers.get('content-type')).toBe('image/png');
    expect(got.bytes.equals(bytes)).toBe(true);
    expect((await send('GET', `${service.blobOrigins[1]}/${sha}`)).status).toBe(404);
  });

  it.each([
    ['no authorisation', undefined],
    ['another kind', auth({ kind: 1 })],
    ['another blob', auth({ x: '0'.repeat(64) })],
    ['an expired event', auth({ expiration: Math.floor(Date.now() / 1000) - 1 })],
  ])('refuses an upload with %s', async (_what, authorization) => {
    expect((await put(authorization)).status).toBe(401);
  });

  it('fails every upload in fail mode, with the reason in X-Reason', async () => {
    await control.call('PUT', 'blob-servers/1/mode', { mode: 'fail' });
    const refused = await put(auth(), 1);
    expect(refused.status).toBe(503);
    expect(refused.headers.get('x-reason')).toBe('Uploads are switched off on this server');
    expect((await put(auth(), 0)).status).toBe(200);
  });

  const head = (index: number) =>
    send('HEAD', `${service.blobOrigins[index]}/upload`, {
      headers: {
        'X-SHA-256': sha,
        'X-Content-Length': String(bytes.length),
        'X-Content-Type': 'image/png',
      },
    });

  // What each mode answers to the preflight without authorisation, to an upload without it and to
  // one with it.
  it.each([
    ['accept', 401, 401, 200],
    ['created', 401, 401, 201],
    ['no-preflight', 404, 401, 200],
    ['auth-on-put', 200, 401, 200],
    ['redirect', 401, 401, 200],
  ])(
    'in %s mode answers the preflight %i, a bare upload %i, an authorised one %i',
    async (mode, preflight, bare, authorised) => {
      await control.call('PUT', 'blob-servers/2/mode', { mode });
      expect((await head(2)).status).toBe(preflight);
      const refused = await put(undefined, 2);
      expect(refused.status).toBe(bare);
      expect(refused.headers.get('x-reason')).toBe('Authorization required');
      const stored = await put(auth(), 2);
      expect(stored.status).toBe(authorised);
      expect(stored.body).toMatchObject({
        url: `${service.blobOrigins[2]}/${sha}.png`,
        sha256: sha,
      });
    },
  );

  it('in redirect mode sends downloads to another origin that serves the same bytes', async () => {
    await control.call('PUT', 'blob-servers/2/mode', { mode: 'redirect' });
    const url = (await put(auth(), 2)).body.url as string;
    const moved = await send('GET', url);
    expect(moved.status).toBe(307);
    const location = moved.headers.get('location')!;
    expect(new URL(location).origin).not.toBe(service.blobOrigins[2]);
    expect(new URL(location).pathname).toBe(new URL(url).pathname);
    const got = await send('GET', location);
    expect(got.headers.get('access-control-allow-origin')).toBe('*');
    expect(got.bytes.equals(bytes)).toBe(true);
  });
});

describe('a relay that asks who is connected', () => {
  const auth = (challenge: string, key: Uint8Array, relay: string) =>
    finalizeEvent(
      {
        kind: 22242,
        created_at: Math.floor(Date.now() / 1000),
        tags: [
          ['relay', relay],
          ['challenge', challenge],
        ],
        content: '',
      },
      key,
    );

  it('takes events and serves gift wraps only after NIP-42, and each wrap only to its recipient', async () => {
    await control.call('PUT', 'relays/0/mode', { mode: 'auth' });
    const url = service.relayUrls[0]!;
    const recipient = generateSecretKey();
    const other = generateSecretKey();
    const a = await connect(url);
    const challenge = (await a.next((m) => m[0] === 'AUTH'))[1] as string;
    const event = wrap('for the recipient', 1059, getPublicKey(recipient));
    a.send(['EVENT', event]);
    expect(await a.next((m) => m[0] === 'OK')).toEqual([
      'OK',
      event.id,
      false,
      'auth-required: authenticate to publish here',
    ]);
    a.send(['REQ', 'early', { kinds: [1059] }]);
    expect((await a.next((m) => m[0] === 'CLOSED'))[2]).toMatch(/^auth-required: /);

    const wrongChallenge = auth('0'.repeat(32), secret, url);
    a.send(['AUTH', wrongChallenge]);
    expect((await a.next((m) => m[0] === 'OK' && m[1] === wrongChallenge.id))[2]).toBe(false);
    const proof = auth(challenge, secret, url);
    a.send(['AUTH', proof]);
    expect((await a.next((m) => m[0] === 'OK' && m[1] === proof.id))[2]).toBe(true);
    a.send(['EVENT', event]);
    expect((await a.next((m) => m[0] === 'OK' && m[1] === event.id && m[2] === true))[3]).toBe('');

    // Each of two readers authenticates; only the recipient gets the wrap.
    const read = async (key: Uint8Array) => {
      const reader = await connect(url);
      const c = (await reader.next((m) => m[0] === 'AUTH'))[1] as string;
      const p = auth(c, key, url);
      reader.send(['AUTH', p]);
      await reader.next((m) => m[0] === 'OK' && m[1] === p.id);
      reader.send(['REQ', 'inbox', { kinds: [1059] }]);
      await reader.next((m) => m[0] === 'EOSE');
      reader.socket.close();
      return reader.received.filter((m) => m[0] === 'EVENT').map((m) => (m[2] as Event).id);
    };
    expect(await read(recipient)).toEqual([event.id]);
    expect(await read(other)).toEqual([]);
    expect((await control.call('GET', 'relays')).body.relays[0].authenticated).toEqual([
      getPublicKey(secret),
      getPublicKey(recipient),
      getPublicKey(other),
    ]);
    a.socket.close();
  });
});
