// The independent relay the stand-in can run instead of its own: @nostr-relay/core with its
// validator and SQLite repository on the profile's ports and paths. It asks each connection to
// authenticate, takes and replays gift wraps, and the control port reads back what it holds.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import WebSocket from 'ws';
import { finalizeEvent, generateSecretKey, getPublicKey, type Event } from 'nostr-tools/pure';
import type { RunningService } from '../src/service.ts';
import { Control, startTestService } from './harness.ts';

let service: RunningService;
let control: Control;
beforeAll(async () => {
  service = await startTestService({ relayImplementation: 'nostr-relay-core' });
  control = new Control(service);
});
afterAll(() => service.close());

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
  return { socket, send: (m: unknown[]) => socket.send(JSON.stringify(m)), next };
}

describe('the @nostr-relay/core relays', () => {
  it('challenge each connection, take an authentication and a gift wrap, replay it to a REQ by "#p"', async () => {
    const secret = generateSecretKey();
    const to = getPublicKey(generateSecretKey());
    const url = service.relayUrls[2]!;
    expect(url).toMatch(/\/nostr$/);
    const a = await connect(url);
    const challenge = (await a.next((m) => m[0] === 'AUTH'))[1] as string;
    const proof = finalizeEvent(
      {
        kind: 22242,
        created_at: Math.floor(Date.now() / 1000),
        tags: [
          ['relay', url],
          ['challenge', challenge],
        ],
        content: '',
      },
      secret,
    );
    a.send(['AUTH', proof]);
    expect(await a.next((m) => m[0] === 'OK' && m[1] === proof.id)).toEqual([
      'OK',
      proof.id,
      true,
      '',
    ]);
    const wrap = finalizeEvent(
      { kind: 1059, created_at: Math.floor(Date.now() / 1000), tags: [['p', to]], content: 'x' },
      secret,
    );
    a.send(['EVENT', wrap]);
    expect((await a.next((m) => m[0] === 'OK' && m[1] === wrap.id))[2]).toBe(true);
    a.send(['EVENT', { ...wrap, sig: '0'.repeat(128) }]);

    const b = await connect(url);
    b.send(['REQ', 'inbox', { kinds: [1059], '#p': [to], limit: 10 }]);
    expect(((await b.next((m) => m[0] === 'EVENT'))[2] as Event).id).toBe(wrap.id);
    await b.next((m) => m[0] === 'EOSE');
    const listed = (await control.call('GET', 'relays')).body.relays[2];
    expect(listed).toMatchObject({ events: 1, authenticated: [getPublicKey(secret)] });
    expect(
      (await control.call('GET', 'relays/2/events')).body.events.map((e: Event) => e.id),
    ).toEqual([wrap.id]);
    a.socket.close();
    b.socket.close();
  });

  it('go down and come back from the control port, and have no modes of the stand-in relay', async () => {
    const url = service.relayUrls[0]!;
    const a = await connect(url);
    const closed = new Promise((r) => a.socket.once('close', r));
    expect((await control.call('PUT', 'relays/0/mode', { mode: 'down' })).status).toBe(200);
    await closed;
    await expect(connect(url)).rejects.toThrow();
    expect((await control.call('PUT', 'relays/0/mode', { mode: 'refuse' })).status).toBe(409);
    await control.call('PUT', 'relays/0/mode', { mode: 'accept' });
    (await connect(url)).socket.close();
    await control.call('POST', 'reset');
    expect(
      (await control.call('GET', 'relays')).body.relays.map((r: { events: number }) => r.events),
    ).toEqual([0, 0, 0]);
  });
});
