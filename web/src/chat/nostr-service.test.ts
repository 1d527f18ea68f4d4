/// <reference types="node" />
// The chat's transport against real relays: the stand-in's relay on loopback WebSockets in each
// of its modes, the envelope's checks on what arrives, the length limit before sealing.
import 'fake-indexeddb/auto';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import WebSocket from 'ws';
import { useWebSocketImplementation } from 'nostr-tools/pool';
import {
  finalizeEvent,
  generateSecretKey,
  getEventHash,
  getPublicKey,
  type Event,
} from 'nostr-tools/pure';
import * as nip44 from 'nostr-tools/nip44';
import { nip19 } from 'nostr-tools';
import { LocalRelay, type RelayMode } from '../../../local-service/src/chat/relay';
import { CoreRelay } from '../../../local-service/src/chat/core-relay';
import Dexie from 'dexie';
import { openChatDb, type ChatAppDb } from '../crypto/chat-db';
import { putContactByEmail } from './contacts';
import { MessageTooLongError, NIP44_MAX_PLAINTEXT, openWrap, sealMessage } from './envelope';
import { NostrTransport, type PublishState } from './nostr-service';

useWebSocketImplementation(WebSocket);

const alice = generateSecretKey();
const bob = generateSecretKey();
const ALICE = getPublicKey(alice);
const BOB = getPublicKey(bob);

const relays = [0, 1, 2].map(() => new LocalRelay({ host: '127.0.0.1', port: 0, path: '/' }));
let transport: NostrTransport;
let db: ChatAppDb;

beforeAll(async () => {
  for (const relay of relays) await relay.listen();
});
afterAll(async () => {
  await Promise.all(relays.map((r) => r.close()));
});
beforeEach(async () => {
  for (const relay of relays) relay.reset();
  transport?.destroy();
  transport = new NostrTransport({ relays: relays.map((r) => r.url) });
  db = await openChatDb(`test-${Math.random()}`, crypto.getRandomValues(new Uint8Array(32)));
});

const until = async (what: string, check: () => Promise<boolean> | boolean) => {
  for (let i = 0; i < 500; i++) {
    if (await check()) return;
    await new Promise((r) => setTimeout(r, 20));
  }
  throw new Error(`waited in vain for ${what}`);
};

/** A wrap built by hand around `message`, sealed by `sealer` for `to`. */
function wrapAround(
  message: object,
  sealer: Uint8Array,
  to: string,
  now = Math.floor(Date.now() / 1000),
): Event {
  const key = nip44.getConversationKey(sealer, to);
  const seal = finalizeEvent(
    { kind: 13, created_at: now, tags: [], content: nip44.encrypt(JSON.stringify(message), key) },
    sealer,
  );
  return finalizeEvent(
    {
      kind: 1059,
      created_at: now,
      tags: [['p', to]],
      content: nip44.encrypt(JSON.stringify(seal), key),
    },
    sealer,
  );
}

describe('the envelope', () => {
  it('wraps for the receiver and for the own copy, signed by the sender; both open to the same message', () => {
    const { message, wraps } = sealMessage('hello Bob', BOB, alice, 1_700_000_000);
    expect(message).toMatchObject({
      kind: 14,
      pubkey: ALICE,
      content: 'hello Bob',
      tags: [
        ['p', BOB],
        ['p', ALICE],
      ],
    });
    expect(wraps.map((w) => [w.kind, w.pubkey, w.tags, w.created_at])).toEqual([
      [1059, ALICE, [['p', BOB]], 1_700_000_000],
      [1059, ALICE, [['p', ALICE]], 1_700_000_000],
    ]);
    expect(wraps[0].content).not.toContain('hello');
    const expected = {
      id: message.id,
      sender: ALICE,
      content: 'hello Bob',
      created_at: 1_700_000_000,
    };
    expect(openWrap(wraps[0], bob)).toEqual({ ...expected, target: ALICE });
    expect(openWrap(wraps[1], alice)).toEqual({ ...expected, target: BOB });
    expect(openWrap(wraps[0], generateSecretKey())).toBeNull();
  });

  it('opens a note to self with the own key as counterpart', () => {
    const { wraps } = sealMessage('remember', ALICE, alice);
    expect(openWrap(wraps[0], alice)?.target).toBe(ALICE);
  });

  const mallory = generateSecretKey();
  const honest = () => sealMessage('the real text', BOB, alice).message;
  it.each([
    [
      'an id that is not the hash of the message',
      () =>
        wrapAround(
          { ...honest(), id: honest().id.replace(/^./, (c) => (c === '0' ? '1' : '0')) },
          alice,
          BOB,
        ),
    ],
    [
      'a changed text under the old id',
      () => wrapAround({ ...honest(), content: 'words never said' }, alice, BOB),
    ],
    [
      'a seal made by another key than the author',
      () => {
        const forged = { ...honest(), content: 'I owe Mallory', id: '' };
        forged.id = getEventHash(forged);
        return wrapAround(forged, mallory, BOB);
      },
    ],
    [
      'another kind than a direct message',
      () =>
        wrapAround(
          finalizeEvent({ kind: 1, created_at: 1, tags: [], content: 'note' }, alice),
          alice,
          BOB,
        ),
    ],
  ])('drops %s', (_what, build) => {
    expect(openWrap(build(), bob)).toBeNull();
  });

  it('names a message sent without an id by its hash', () => {
    const { id: _id, sig: _sig, ...rumor } = honest();
    const opened = openWrap(wrapAround(rumor, alice, BOB), bob);
    expect(opened?.id).toBe(getEventHash(rumor));
  });

  it.each([
    // The message's JSON itself, and a text whose message fits but whose seal (the sealed
    // message in base64 inside a signed event) does not.
    ['message', NIP44_MAX_PLAINTEXT],
    ['seal', 49_000],
  ])('refuses a text whose %s exceeds the plaintext limit before sealing it', (what, length) => {
    expect(() => sealMessage('x'.repeat(length), BOB, alice)).toThrow(MessageTooLongError);
    expect(() => sealMessage('x'.repeat(length), BOB, alice)).toThrow(`its ${what} takes`);
    expect(() => sealMessage('x'.repeat(40_000), BOB, alice)).not.toThrow();
  });
});

describe('sending', () => {
  const setModes = (modes: RelayMode[]) => modes.forEach((m, i) => relays[i]!.setMode(m));

  it.each<[RelayMode[], PublishState[], boolean]>([
    [['accept', 'accept', 'accept'], ['accepted', 'accepted', 'accepted'], true],
    [['down', 'down', 'accept'], ['unreachable', 'unreachable', 'accepted'], true],
    [['refuse', 'down', 'accept'], ['refused', 'unreachable', 'accepted'], true],
    // No relay took the message: unreachable relays are no success either.
    [['refuse', 'down', 'down'], ['refused', 'unreachable', 'unreachable'], false],
    [['down', 'down', 'down'], ['unreachable', 'unreachable', 'unreachable'], false],
    [['refuse', 'refuse', 'refuse'], ['refused', 'refused', 'refused'], false],
    [['silent', 'refuse', 'down'], ['timed-out', 'refused', 'unreachable'], false],
  ])('relays %j: outcomes %j, sent %s', async (modes, states, sent) => {
    setModes(modes);
    const { wraps } = sealMessage('probe', BOB, alice);
    expect((await transport.publish(wraps[0])).map((o) => o.state)).toEqual(states);
    expect(await transport.sendMessage('hello', nip19.npubEncode(BOB), alice)).toBe(sent);
    const rows = await db.messages.toArray();
    expect(rows.map((r) => [r.content, r.conversationId, r.sender])).toEqual(
      sent ? [['hello', BOB, ALICE]] : [],
    );
  });

  it.each([
    ['a receiver key that is no key', 'bob@example.test'],
    ['a text too long to seal', 'x'.repeat(70_000)],
  ])('fails without publishing for %s', async (what, value) => {
    const [text, receiver] = what.startsWith('a receiver') ? ['hello', value] : [value, BOB];
    expect(await transport.sendMessage(text, receiver, alice)).toBe(false);
    expect(relays.map((r) => r.events.length)).toEqual([0, 0, 0]);
    expect(await db.messages.count()).toBe(0);
  });
});

describe('receiving', () => {
  it('subscribes once per page life, stores each message once, drops a tampered one, stops on request', async () => {
    transport.syncMessages(bob);
    transport.syncMessages(bob);
    await until('one subscription per relay', () => relays.every((r) => r.subscriptions === 1));

    const sender = new NostrTransport({ relays: relays.map((r) => r.url) });
    const { message, wraps } = sealMessage('hi Bob', BOB, alice);
    // The same wrap through every relay; then one under its id with another text, which would
    // replace it if it were taken; then the next message, which arrives after it.
    expect((await sender.publish(wraps[0])).every((o) => o.state === 'accepted')).toBe(true);
    await until('the message stored', async () => (await db.messages.count()) > 0);
    await sender.publish(wrapAround({ ...message, content: 'forged' }, alice, BOB));
    await sender.publish(sealMessage('second', BOB, alice).wraps[0]);
    await until('the second message', async () => (await db.messages.count()) === 2);
    const first = await db.messages.get(message.id);
    expect(first).toMatchObject({
      conversationId: ALICE,
      sender: ALICE,
      content: 'hi Bob',
      status: 'read',
    });
    expect((await db.contacts.get(ALICE))?.lastMessagePreview).toBe('second');

    transport.stopSync();
    await until('the subscriptions closed', () => relays.every((r) => r.subscriptions === 0));
    sender.destroy();
  });
});

// Every one of the three relays took the event.
const ALL_ACCEPTED = ['accepted', 'accepted', 'accepted'];

describe('relays that ask who is connected', () => {
  it('answers each challenge with the own key, so messages are taken and delivered to their recipient', async () => {
    for (const relay of relays) relay.setMode('auth');
    const receiver = new NostrTransport({ relays: relays.map((r) => r.url) });
    receiver.syncMessages(bob);
    transport.syncMessages(alice);
    await until('two subscriptions on every relay', () =>
      relays.every((r) => r.subscriptions === 2),
    );
    const { message, wraps } = sealMessage('only for Bob', BOB, alice);
    expect((await transport.publish(wraps[0])).map((o) => o.state)).toEqual(ALL_ACCEPTED);
    await until('the message stored as received', async () => (await db.messages.count()) > 0);
    expect(await db.messages.get(message.id)).toMatchObject({
      conversationId: ALICE,
      sender: ALICE,
      content: 'only for Bob',
    });
    for (const relay of relays) expect(new Set(relay.authenticated)).toEqual(new Set([ALICE, BOB]));
    expect(await transport.sendMessage('and this one', BOB, alice)).toBe(true);
    receiver.destroy();
  });
});

describe('relays nobody here wrote (@nostr-relay/core)', () => {
  const core = [0, 1, 2].map(
    (i) => new CoreRelay({ host: '127.0.0.1', port: 0, path: i === 2 ? '/nostr' : '/' }),
  );
  beforeAll(async () => {
    for (const relay of core) await relay.listen();
  });
  afterAll(async () => {
    await Promise.all(core.map((r) => r.close()));
  });

  it('take both wraps of a message, authenticate both sides and deliver it to the receiver', async () => {
    const urls = core.map((r) => r.url);
    const sender = new NostrTransport({ relays: urls });
    const receiver = new NostrTransport({ relays: urls });
    // As on the page, each side starts its subscription before it sends anything.
    receiver.syncMessages(bob);
    sender.syncMessages(alice);
    await until('two subscriptions on every relay', () => core.every((r) => r.subscriptions === 2));
    const { message, wraps } = sealMessage('through another relay', BOB, alice);
    expect((await sender.publish(wraps[0])).map((o) => o.state)).toEqual(ALL_ACCEPTED);
    await until('the message received', async () => (await db.messages.count()) > 0);
    expect(await db.messages.get(message.id)).toMatchObject({
      conversationId: ALICE,
      content: 'through another relay',
    });
    expect(await sender.sendMessage('and back', BOB, alice)).toBe(true);
    await until('both wraps of the second message on every relay', () =>
      core.every((r) => r.events.length === 3),
    );
    for (const relay of core) expect(new Set(relay.authenticated)).toEqual(new Set([ALICE, BOB]));
    sender.destroy();
    receiver.destroy();
  });
});

describe('a burst from strangers', () => {
  it('is stored in batches within the bounds per sender and in total, oldest dropped; known contacts are kept whole', async () => {
    const T = 1_700_000_000;
    // The receiver's wrap alone, around a message sent without a signature (it is named by its
    // hash): what the receiver checks, at a third of the cost of making a whole envelope.
    const toBob = (text: string, from: Uint8Array, at: number) => {
      const message = {
        kind: 14,
        pubkey: getPublicKey(from),
        created_at: at,
        tags: [['p', BOB]],
        content: text,
      };
      return wrapAround({ ...message, id: getEventHash(message) }, from, BOB, at);
    };
    const heavy = generateSecretKey();
    const wraps: Event[] = [];
    // One stranger sends 300 of the newest messages; 700 others one each, older.
    for (let i = 0; i < 300; i++) wraps.push(toBob(`h${i}`, heavy, T + 700 + i));
    for (let i = 0; i < 700; i++) wraps.push(toBob(`s${i}`, generateSecretKey(), T + i));
    // A contact added by e-mail writes too, after them all.
    await putContactByEmail(db, ALICE, 'alice@example.test', T);
    for (let i = 0; i < 5; i++) wraps.push(toBob(`a${i}`, alice, T + 1000 + i));
    // A relay holds them all already, as when the account comes back after a while. It answers
    // the newest thousand: the five oldest strangers' messages stay behind.
    relays[0]!.events.push(...wraps);

    let writes = 0;
    const count = (parts: Record<string, unknown>) => {
      if (Object.keys(parts).some((p) => p.includes('/messages/'))) writes++;
    };
    Dexie.on('storagemutated', count);
    try {
      transport.syncMessages(bob);
      await until('the burst stored', async () => (await db.messages.count()) === 505);
      await transport.received();
    } finally {
      Dexie.on('storagemutated').unsubscribe(count);
    }

    const rows = await db.messages.toArray();
    const texts = new Set(rows.map((r) => r.content));
    const expected = [
      ...Array.from({ length: 100 }, (_, i) => `h${200 + i}`),
      ...Array.from({ length: 400 }, (_, i) => `s${300 + i}`),
      ...Array.from({ length: 5 }, (_, i) => `a${i}`),
    ];
    expect(rows).toHaveLength(505);
    expect([...texts].sort()).toEqual(expected.sort());
    expect(await db.contacts.count()).toBe(402);
    expect(await db.contacts.get(ALICE)).toMatchObject({
      email: 'alice@example.test',
      lastMessagePreview: 'a4',
    });
    expect(await db.contacts.get(getPublicKey(heavy))).toMatchObject({
      lastActive: T + 999,
      lastMessagePreview: 'h299',
    });
    // Far fewer transactions than messages (ten and more to each on average): the lists redraw
    // once per batch.
    expect(writes).toBeLessThanOrEqual(Math.ceil(wraps.length / 10));
  }, 600_000);
});
