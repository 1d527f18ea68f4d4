// The chat page's pieces without the page: how a message's text is shown, contact names, the
// lookup answer's key, adding a contact the device already has.
import 'fake-indexeddb/auto';
import { describe, expect, it } from 'vitest';
import { nip19 } from 'nostr-tools';
import { openChatDb, storeChatMessage } from '../crypto/chat-db';
import { afterPreflight, BlobServerRefusal } from './blossom';
import { displayName, keyOfLookup, putContactByEmail } from './contacts';
import { pickerTheme } from './emoji-picker';
import { messageParts } from './message-parts';
import english from '../lang/chat/en.json';

const SOURCES = import.meta.glob<string>('./*.tsx', {
  eager: true,
  query: '?raw',
  import: 'default',
});

const KEY = 'ab'.repeat(32);
const texts = { user_prefix: 'User ', unknown_user: 'Unknown' };

describe('message parts', () => {
  it.each([
    [
      'see http://h.test/a.PNG now',
      [
        { kind: 'text', text: 'see ' },
        { kind: 'image', url: 'http://h.test/a.PNG' },
        { kind: 'text', text: ' now' },
      ],
    ],
    ['https://h.test/doc.pdf', [{ kind: 'link', url: 'https://h.test/doc.pdf' }]],
    ['https://h.test/voice.mp4', [{ kind: 'video', url: 'https://h.test/voice.mp4' }]],
    ['https://h.test/song.m4a', [{ kind: 'audio', url: 'https://h.test/song.m4a' }]],
    ['<b>not markup</b>', [{ kind: 'text', text: '<b>not markup</b>' }]],
  ])('%s', (content, parts) => {
    expect(messageParts(content)).toEqual(parts);
  });
});

describe('contacts', () => {
  it.each([
    [{ contactPubkey: KEY, email: 'b@example.test', name: 'x' }, 'b@example.test'],
    [{ contactPubkey: KEY, email: null, name: 'User ababab...' }, 'User ababab...'],
    [{ contactPubkey: KEY, email: null, name: KEY }, nip19.npubEncode(KEY)],
    [{ contactPubkey: 'not hex' }, 'User not he'],
    [null, 'Unknown'],
  ])('names %j %s', (contact, name) => {
    expect(displayName(contact, texts)).toBe(name);
  });

  it.each([
    [{ npub: nip19.npubEncode(KEY), public_key: 'cd'.repeat(32) }, KEY],
    [{ public_key: KEY.toUpperCase() }, KEY],
    [{}, null],
  ])('takes the key of the lookup answer %j', (answer, key) => {
    expect(keyOfLookup(answer)).toBe(key);
  });

  it('adding a contact again keeps its conversation preview', async () => {
    const db = await openChatDb(
      `contacts-${Math.random()}`,
      crypto.getRandomValues(new Uint8Array(32)),
    );
    const own = 'cd'.repeat(32);
    await storeChatMessage(
      { id: 'm1', sender: KEY, target: own, content: 'hello there', created_at: 100 },
      own,
    );
    await putContactByEmail(db, KEY, 'b@example.test', 200);
    expect(await db.contacts.get(KEY)).toEqual({
      contactPubkey: KEY,
      email: 'b@example.test',
      name: 'b@example.test',
      lastActive: 200,
      lastMessagePreview: 'hello there',
    });
    expect(await db.messages.count()).toBe(1);
  });
});

describe('the emoji picker', () => {
  it.each([
    ['qvn-dark', 'dark'],
    ['QVN-LIGHT', 'light'],
    [null, 'auto'],
  ])('follows the theme %s as %s', (theme, scheme) => {
    expect(pickerTheme(theme)).toBe(scheme);
  });
});

describe('the chat dictionary', () => {
  it('holds every key the chat page looks up, so no language falls back to English', () => {
    const keys = new Set<string>();
    for (const source of Object.values(SOURCES))
      for (const match of source.matchAll(/\bt\('([a-z_]+)'\)/g)) keys.add(match[1]!);
    expect(keys.size).toBeGreaterThan(0);
    expect([...keys].filter((key) => !(key in english))).toEqual([]);
  });
});

describe('the preflight before an upload', () => {
  it.each([
    [200, 'plain'],
    [204, 'plain'],
    [401, 'authorised'],
    // A server without the preflight: the upload goes ahead.
    [404, 'plain'],
    [405, 'plain'],
    [501, 'plain'],
    [400, 'refused'],
    [413, 'refused'],
    [503, 'refused'],
  ])('answered %i goes on %s', (status, next) => {
    expect(afterPreflight(status)).toBe(next);
  });
});

describe("a blob server's refusal", () => {
  it.each([
    [503, 'Uploads are switched off', 'Uploads are switched off'],
    [413, '  ', 'the upload answered 413'],
    [400, null, 'the upload answered 400'],
    [400, 'x'.repeat(500), `${'x'.repeat(200)}…`],
  ])('%i with the reason %j says %j', (status, reason, text) => {
    expect(new BlobServerRefusal(status, reason, 'the upload').message).toBe(text);
  });
});
