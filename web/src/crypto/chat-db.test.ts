import 'fake-indexeddb/auto';
import Dexie, { liveQuery } from 'dexie';
import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  cacheFolderFiles,
  chatDbName,
  clearFolderCache,
  clearGlobalSearchCache,
  getAllCachedFiles,
  getChatDb,
  GLOBAL_SEARCH_CACHE_KEY,
  openChatDb,
  storeChatMessage,
  storeChatMessages,
  type ChatAppDb,
  type ChatContact,
  type FileRecord,
  type InterruptedUpload,
} from './chat-db';
import {
  applyEncryptionMiddleware,
  clearAllTables,
  NON_INDEXED_FIELDS,
  openValue,
  SEALED_MEMBER,
} from './encryption-middleware';

const OWN = 'a'.repeat(64);
const PEER = 'b'.repeat(64);
let identities = 0;

// Every test works on a database of its own.
function freshIdentity(): string {
  identities += 1;
  return `identity-${identities}-${Math.random()}`;
}

function newKey(): Uint8Array {
  return crypto.getRandomValues(new Uint8Array(32));
}

function file(id: string, name = id): FileRecord {
  return {
    FileId: id,
    Filename: name,
    IsFolder: false,
    FileSize: 28,
    FileLocation: '/',
    UploadTimestamp: '2026-01-01T00:00:00.000Z',
    encryptedFileKey: null,
    encryptedFileKeySalt: null,
    deletionStatus: 'active',
  };
}

function upload(id: string): InterruptedUpload {
  return {
    finalFileId: id,
    uploadId: id,
    temporaryKey: 'tmp',
    parentFolderId: '/',
    sourceName: 'film.mkv',
    sourceSize: 30_000_000,
    sourceType: 'video/x-matroska',
    sourceLastModified: 1,
    sourceFingerprintHex: 'c'.repeat(64),
    totalParts: 3,
    encryptedSize: 30_000_084,
    completedParts: [{ partNumber: 1, etag: '"e1"' }],
    fileKeyRawHex: 'd'.repeat(64),
    commitPayload: {
      temporaryKey: 'tmp',
      finalFileId: id,
      uploaderId: null,
      parentFolderId: '/',
      filename: 'sealed-name',
      fileSize: 30_000_084,
      createdAt: '2026-01-01T00:00:00.000Z',
    },
    state: 'paused',
    createdAt: 5,
    lastUpdatedAt: 6,
  };
}

// The stored rows as IndexedDB holds them, below every Dexie layer.
async function rawRows(name: string, store: string): Promise<Record<string, unknown>[]> {
  const db = await new Promise<IDBDatabase>((resolve, reject) => {
    const request = indexedDB.open(name);
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
  try {
    return await new Promise((resolve, reject) => {
      const request = db.transaction(store).objectStore(store).getAll();
      request.onsuccess = () => resolve(request.result as Record<string, unknown>[]);
      request.onerror = () => reject(request.error);
    });
  } finally {
    db.close();
  }
}

afterEach(() => {
  getChatDb()?.close();
});

describe('ChatAppDb name and schema', () => {
  it.each([
    ['abc', 'ChatApp_ba7816bf8f01cfea'],
    ['', 'ChatApp_e3b0c44298fc1c14'],
  ])('names the database of identity %j %s', async (identity, name) => {
    expect(await chatDbName(identity)).toBe(name);
  });

  it('hashes the UTF-8 bytes of the identity', async () => {
    const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode('v2-ü'));
    const hex = [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, '0')).join('');
    expect(await chatDbName('v2-ü')).toBe(`ChatApp_${hex.slice(0, 16)}`);
  });

  it('opens at version 11 with the four tables, keys and indexes', async () => {
    const db = await openChatDb(freshIdentity(), newKey());
    expect(db.verno).toBe(11);
    const shape = Object.fromEntries(
      db.tables.map((t) => [
        t.name,
        [t.schema.primKey.keyPath, ...t.schema.indexes.map((i) => i.keyPath)],
      ]),
    );
    expect(shape).toEqual({
      contacts: ['contactPubkey', 'lastActive'],
      messages: ['id', 'conversationId', 'created_at'],
      folderCache: ['folderId'],
      interruptedUploads: ['finalFileId', 'lastUpdatedAt'],
      _encryptionSettings: ['id'],
    });
  });
});

describe('ChatAppDb sealing and keys', () => {
  it('keeps only keys and indexes readable at rest, and they stay queryable', async () => {
    const identity = freshIdentity();
    const key = newKey();
    const db = await openChatDb(identity, key);
    await storeChatMessage(
      { id: 'm1', sender: PEER, target: OWN, content: 'meet at the old mill', created_at: 100 },
      OWN,
    );
    await cacheFolderFiles('/', [file('f1', 'tax return 2025.pdf')], 'cursor-2');
    await db.interruptedUploads.put(upload('u1'));

    const name = await chatDbName(identity);
    const cases: [string, string[], string[]][] = [
      ['messages', ['id', 'conversationId', 'created_at'], ['meet at the old mill', 'read']],
      ['contacts', ['contactPubkey', 'lastActive'], ['meet at the old mill', 'User bbbbbb...']],
      ['folderCache', ['folderId'], ['tax return 2025.pdf', 'cursor-2']],
      [
        'interruptedUploads',
        ['finalFileId', 'lastUpdatedAt'],
        ['d'.repeat(64), 'film.mkv', '"e1"'],
      ],
    ];
    for (const [store, clear, secrets] of cases) {
      const [row] = await rawRows(name, store);
      expect(Object.keys(row).sort()).toEqual([...clear, SEALED_MEMBER].sort());
      const sealed = row[SEALED_MEMBER] as Uint8Array;
      const asText = new TextDecoder('latin1').decode(sealed);
      for (const secret of secrets) expect(asText).not.toContain(secret);
      expect(openValue(key, sealed)).not.toHaveProperty(clear[0]);
    }

    expect(await db.messages.where('conversationId').equals(PEER).primaryKeys()).toEqual(['m1']);
    expect(await db.messages.where('created_at').between(50, 150).count()).toBe(1);
    expect((await db.contacts.orderBy('lastActive').first())?.lastMessagePreview).toBe(
      'meet at the old mill',
    );
    expect(
      (await db.interruptedUploads.where('lastUpdatedAt').above(5).first())?.completedParts,
    ).toEqual([{ partNumber: 1, etag: '"e1"' }]);
  });

  it('keeps the rows when opened again with the same key', async () => {
    const identity = freshIdentity();
    const key = newKey();
    await openChatDb(identity, key);
    await cacheFolderFiles('/', [file('f1')], null);
    await openChatDb(identity, key.slice());
    expect((await getAllCachedFiles()).map((f) => f.FileId)).toEqual(['f1']);
  });

  it('empties all four tables when opened with another key, once', async () => {
    const identity = freshIdentity();
    const db = await openChatDb(identity, newKey());
    await storeChatMessage({ id: 'm1', sender: PEER, content: 'hi', created_at: 1 }, OWN);
    await cacheFolderFiles('/', [file('f1')], null);
    await db.interruptedUploads.put(upload('u1'));

    const otherKey = newKey();
    const reopened = await openChatDb(identity, otherKey);
    const counts = await Promise.all(
      [reopened.contacts, reopened.messages, reopened.folderCache, reopened.interruptedUploads].map(
        (t) => t.count(),
      ),
    );
    expect(counts).toEqual([0, 0, 0, 0]);

    await cacheFolderFiles('/', [file('f2')], null);
    await openChatDb(identity, otherKey);
    expect((await getAllCachedFiles()).map((f) => f.FileId)).toEqual(['f2']);
  });

  it.each([16, 31, 33, 0])('refuses a key of %i bytes and keeps no handle', async (length) => {
    await openChatDb(freshIdentity(), newKey());
    await expect(openChatDb(freshIdentity(), new Uint8Array(length))).rejects.toThrow(
      /exactly 32 bytes/,
    );
    expect(getChatDb()).toBeNull();
  });

  it('closes the previous handle before opening the next', async () => {
    const first = await openChatDb(freshIdentity(), newKey());
    const second = await openChatDb(freshIdentity(), newKey());
    expect(first.isOpen()).toBe(false);
    expect(second.isOpen()).toBe(true);
    expect(getChatDb()).toBe(second);
  });

  it('lets the later of two overlapping opens own the handle', async () => {
    const early = openChatDb(freshIdentity(), newKey());
    const late = openChatDb(freshIdentity(), newKey());
    await expect(early).rejects.toThrow(/later open/);
    const winner = await late;
    expect(getChatDb()).toBe(winner);
    expect(winner.isOpen()).toBe(true);
  });
});

describe('ChatAppDb upgrades', () => {
  // A database as a version-9 client left it: sealed, folderCache rows without nextCursor.
  async function versionNineDatabase(identity: string, key: Uint8Array) {
    const old = new Dexie(await chatDbName(identity));
    applyEncryptionMiddleware(
      old,
      key,
      {
        contacts: NON_INDEXED_FIELDS,
        messages: NON_INDEXED_FIELDS,
        folderCache: NON_INDEXED_FIELDS,
      },
      clearAllTables,
    );
    old.version(9).stores({
      contacts: 'contactPubkey, lastActive',
      messages: 'id, conversationId, created_at',
      folderCache: 'folderId',
    });
    await old.table('folderCache').bulkPut([
      { folderId: '/', files: [file('f1')], timestamp: 1 },
      { folderId: 'x', files: [file('f2')], nextCursor: 'kept', timestamp: 2 },
    ]);
    await old
      .table('contacts')
      .put({ contactPubkey: PEER, email: null, name: 'Peer', lastActive: 3 });
    old.close();
  }

  it('gives version-9 rows a null nextCursor and adds interruptedUploads', async () => {
    const identity = freshIdentity();
    const key = newKey();
    await versionNineDatabase(identity, key);
    const db = await openChatDb(identity, key);
    expect(db.verno).toBe(11);
    expect(await db.folderCache.toArray()).toEqual([
      { folderId: '/', files: [file('f1')], nextCursor: null, timestamp: 1 },
      { folderId: 'x', files: [file('f2')], nextCursor: 'kept', timestamp: 2 },
    ]);
    expect((await db.contacts.get(PEER))?.name).toBe('Peer');
    await db.interruptedUploads.put(upload('u1'));
    expect(await db.interruptedUploads.count()).toBe(1);
  });

  it('opens a version-9 database sealed under another key, emptied', async () => {
    const identity = freshIdentity();
    await versionNineDatabase(identity, newKey());
    const db = await openChatDb(identity, newKey());
    expect(db.verno).toBe(11);
    expect(await db.folderCache.count()).toBe(0);
    expect(await db.contacts.count()).toBe(0);
  });
});

describe('storeChatMessage', () => {
  async function contact(key = PEER): Promise<ChatContact | undefined> {
    return getChatDb()?.contacts.get(key);
  }

  /** A fresh database with the peer as a stored contact of that name, last active at `lastActive`. */
  async function withPeer(name: string, lastActive: number) {
    const db = await openChatDb(freshIdentity(), newKey());
    await db.contacts.put({ contactPubkey: PEER, email: 'peer@example.com', name, lastActive });
    return db;
  }

  it('stores an incoming message and makes a contact for an unknown sender', async () => {
    await openChatDb(freshIdentity(), newKey());
    await storeChatMessage(
      { id: 'm1', sender: PEER, target: OWN, content: 'hello', created_at: 10 },
      OWN,
    );
    expect(await getChatDb()?.messages.get('m1')).toEqual({
      id: 'm1',
      conversationId: PEER,
      sender: PEER,
      content: 'hello',
      created_at: 10,
      status: 'read',
    });
    expect(await contact()).toEqual({
      contactPubkey: PEER,
      email: null,
      name: 'User bbbbbb...',
      lastActive: 10,
      lastMessagePreview: 'hello',
    });
  });

  it('files an outgoing message under its target and keeps the stored name and e-mail', async () => {
    const db = await withPeer('peer@example.com', 5);
    await storeChatMessage(
      { id: 'm2', sender: OWN, target: PEER, content: 'sent', created_at: 20 },
      OWN,
    );
    expect((await db.messages.get('m2'))?.conversationId).toBe(PEER);
    expect(await contact()).toEqual({
      contactPubkey: PEER,
      email: 'peer@example.com',
      name: 'peer@example.com',
      lastActive: 20,
      lastMessagePreview: 'sent',
    });
  });

  it.each([
    ['no target', undefined],
    ['a null target', null],
    ['an empty target', ''],
  ])('stores nothing for an outgoing message with %s', async (_name, target) => {
    const db = await openChatDb(freshIdentity(), newKey());
    await storeChatMessage({ id: 'm3', sender: OWN, target, content: 'lost', created_at: 1 }, OWN);
    expect(await db.messages.count()).toBe(0);
    expect(await db.contacts.count()).toBe(0);
  });

  it('falls back from the name to the e-mail', async () => {
    await withPeer('', 1);
    await storeChatMessage({ id: 'm4', sender: PEER, content: 'x', created_at: 2 }, OWN);
    expect((await contact())?.name).toBe('peer@example.com');
  });

  it('replaces a message stored under the same id', async () => {
    const db = await openChatDb(freshIdentity(), newKey());
    await storeChatMessage({ id: 'm5', sender: PEER, content: 'first', created_at: 1 }, OWN);
    await storeChatMessage({ id: 'm5', sender: PEER, content: 'second', created_at: 1 }, OWN);
    expect(await db.messages.count()).toBe(1);
    expect((await db.messages.get('m5'))?.content).toBe('second');
  });

  it('moves the contact only forward in time when history is replayed out of order', async () => {
    const db = await openChatDb(freshIdentity(), newKey());
    await storeChatMessage({ id: 'new', sender: PEER, content: 'latest', created_at: 300 }, OWN);
    await storeChatMessage({ id: 'old', sender: PEER, content: 'ancient', created_at: 100 }, OWN);
    expect(await db.messages.count()).toBe(2);
    expect(await contact()).toMatchObject({ lastActive: 300, lastMessagePreview: 'latest' });

    await storeChatMessage(
      { id: 'same', sender: OWN, target: PEER, content: 'same second', created_at: 300 },
      OWN,
    );
    expect(await contact()).toMatchObject({ lastActive: 300, lastMessagePreview: 'same second' });
    await storeChatMessage({ id: 'newer', sender: PEER, content: 'newest', created_at: 301 }, OWN);
    expect(await contact()).toMatchObject({ lastActive: 301, lastMessagePreview: 'newest' });
  });

  it('keeps a contact added later than an older message at its adding time', async () => {
    await withPeer('peer@example.com', 500);
    await storeChatMessage(
      { id: 'm6', sender: PEER, content: 'before adding', created_at: 400 },
      OWN,
    );
    const stored = await contact();
    expect(stored).toEqual({
      contactPubkey: PEER,
      email: 'peer@example.com',
      name: 'peer@example.com',
      lastActive: 500,
    });
  });

  it('shows live queries every stored message, open', async () => {
    const db = await openChatDb(freshIdentity(), newKey());
    const seen: string[][] = [];
    const subscription = liveQuery(() =>
      db.messages.where('conversationId').equals(PEER).sortBy('created_at'),
    ).subscribe((rows) => seen.push(rows.map((row) => row.content)));
    try {
      await vi.waitFor(() => expect(seen).toEqual([[]]));
      await storeChatMessage({ id: 'l1', sender: PEER, content: 'first', created_at: 1 }, OWN);
      await vi.waitFor(() => expect(seen.at(-1)).toEqual(['first']));
      await storeChatMessage(
        { id: 'l2', sender: OWN, target: PEER, content: 'second', created_at: 2 },
        OWN,
      );
      await vi.waitFor(() => expect(seen.at(-1)).toEqual(['first', 'second']));
    } finally {
      subscription.unsubscribe();
    }
  });

  it('lands overlapping deliveries of one message as one row', async () => {
    const db = await openChatDb(freshIdentity(), newKey());
    const message = { id: 'dup', sender: PEER, content: 'twice', created_at: 7 };
    await Promise.all([storeChatMessage(message, OWN), storeChatMessage(message, OWN)]);
    expect(await db.messages.count()).toBe(1);
    expect(await db.contacts.count()).toBe(1);
  });
});

describe('folder cache', () => {
  it('merges records by FileId and replaces the cursor', async () => {
    const db = await openChatDb(freshIdentity(), newKey());
    await cacheFolderFiles('/', [file('A'), file('B')], 'next');
    await cacheFolderFiles('/', [file('B', "B'"), file('C')]);
    const entry = await db.folderCache.get('/');
    expect(entry?.files.map((f) => f.Filename)).toEqual(['A', "B'", 'C']);
    expect(entry?.nextCursor).toBeNull();
    expect(entry?.timestamp).toBeGreaterThan(Date.now() - 60_000);
  });

  it('lets a later duplicate within one batch win in its first place', async () => {
    const db = await openChatDb(freshIdentity(), newKey());
    await cacheFolderFiles('/', [file('A', 'a1'), file('B'), file('A', 'a2')], 'c');
    expect((await db.folderCache.get('/'))?.files.map((f) => f.Filename)).toEqual(['a2', 'B']);
  });

  it('returns every cached record once, the last one read in the place of the first', async () => {
    await openChatDb(freshIdentity(), newKey());
    await cacheFolderFiles('/', [file('A'), file('B')], null);
    await cacheFolderFiles('folder-2', [file('C'), file('A', 'A moved')], null);
    expect((await getAllCachedFiles()).map((f) => f.Filename)).toEqual(['A moved', 'B', 'C']);
  });

  it('reads again after every kind of write, and gives the same array while nothing changed', async () => {
    const db = await openChatDb(freshIdentity(), newKey());
    const names = async () => (await getAllCachedFiles()).map((f) => f.Filename);
    await cacheFolderFiles('/', [file('A')], null);
    const first = await getAllCachedFiles();
    expect(await getAllCachedFiles()).toBe(first);
    const writes: [string, () => Promise<unknown>, string[]][] = [
      ['a merge', () => cacheFolderFiles('/', [file('B')], null), ['A', 'B']],
      [
        'a put of the table',
        () =>
          db.folderCache.put({ folderId: 'f', files: [file('C')], nextCursor: null, timestamp: 1 }),
        ['A', 'B', 'C'],
      ],
      ['a delete of the table', () => db.folderCache.delete('f'), ['A', 'B']],
      [
        'the filter search entry',
        () => cacheFolderFiles(GLOBAL_SEARCH_CACHE_KEY, [file('S')], null),
        ['A', 'B', 'S'],
      ],
      ['its removal', () => clearGlobalSearchCache(), ['A', 'B']],
      ['a clear', () => clearFolderCache(), []],
    ];
    for (const [, write, expected] of writes) {
      await write();
      expect(await names()).toEqual(expected);
    }
  });

  it('reads the cache of a newly opened database, not the last one read', async () => {
    await openChatDb(freshIdentity(), newKey());
    await cacheFolderFiles('/', [file('A')], null);
    expect((await getAllCachedFiles()).map((f) => f.Filename)).toEqual(['A']);
    await openChatDb(freshIdentity(), newKey());
    expect(await getAllCachedFiles()).toEqual([]);
  });

  it('clears the whole cache or only the filter search entry', async () => {
    const db = await openChatDb(freshIdentity(), newKey());
    await cacheFolderFiles('/', [file('A')], null);
    await cacheFolderFiles(GLOBAL_SEARCH_CACHE_KEY, [file('S')], null);
    await clearGlobalSearchCache();
    expect(await db.folderCache.toCollection().primaryKeys()).toEqual(['/']);
    await clearFolderCache();
    expect(await db.folderCache.count()).toBe(0);
  });
});

describe('without an open handle', () => {
  it('does nothing and finds nothing', async () => {
    const db = await openChatDb(freshIdentity(), newKey());
    await cacheFolderFiles('/', [file('A')], null);
    db.close();

    expect(await getAllCachedFiles()).toEqual([]);
    await cacheFolderFiles('/', [file('B')], null);
    await storeChatMessage({ id: 'm', sender: PEER, content: 'x', created_at: 1 }, OWN);
    await clearFolderCache();
    await clearGlobalSearchCache();

    const name = db.name;
    const rows = await rawRows(name, 'folderCache');
    expect(rows).toHaveLength(1);
    expect(await rawRows(name, 'messages')).toEqual([]);
  });
});

describe('storeChatMessages with bounds on strangers', () => {
  const bounds = { perSender: 2, total: 3 };
  const STRANGER = 'c'.repeat(64);
  const OTHER = 'd'.repeat(64);
  const incoming = (sender: string, at: number) => ({
    id: `${sender.slice(0, 1)}${at}`,
    sender,
    target: OWN,
    content: `${sender.slice(0, 1)}${at}`,
    created_at: at,
  });
  const kept = async () => (await getChatDb()!.messages.toArray()).map((m) => m.content).sort();

  it.each<[string, (db: ChatAppDb) => Promise<void>, string[]]>([
    // Three from one stranger: the oldest goes; one from another still fits the total.
    ['a stranger', async () => {}, ['c2', 'c3', 'd4']],
    [
      'a contact added by e-mail',
      async (db) => {
        await db.contacts.put({
          contactPubkey: STRANGER,
          email: 'c@example.test',
          name: 'c',
          lastActive: 0,
        });
      },
      ['c1', 'c2', 'c3', 'd4'],
    ],
    [
      'a contact written to from this device',
      async () => {
        await storeChatMessage(
          { id: 'mine', sender: OWN, target: STRANGER, content: 'mine', created_at: 0 },
          OWN,
        );
      },
      ['c1', 'c2', 'c3', 'd4', 'mine'],
    ],
    [
      'a contact written to before the device marked it',
      async (db) => {
        await db.contacts.put({ contactPubkey: STRANGER, email: null, name: 'x', lastActive: 0 });
        await db.messages.put({
          id: 'mine',
          conversationId: STRANGER,
          sender: OWN,
          content: 'mine',
          created_at: 0,
          status: 'read',
        });
      },
      ['c1', 'c2', 'c3', 'd4', 'mine'],
    ],
  ])('keeps of %s %j', async (_what, before, expected) => {
    const db = await openChatDb(freshIdentity(), newKey());
    await before(db);
    await storeChatMessages(
      [1, 2, 3].map((at) => incoming(STRANGER, at)),
      OWN,
      bounds,
    );
    await storeChatMessages([incoming(OTHER, 4)], OWN, bounds);
    expect(await kept()).toEqual(expected);
  });

  it('drops a stranger whose messages are all gone, and keeps the newest contact data of the others', async () => {
    const db = await openChatDb(freshIdentity(), newKey());
    await storeChatMessages([incoming(OTHER, 1)], OWN, bounds);
    await storeChatMessages(
      [2, 3, 4].map((at) => incoming(STRANGER, at)),
      OWN,
      { ...bounds, perSender: 3 },
    );
    expect(await kept()).toEqual(['c2', 'c3', 'c4']);
    expect(await db.contacts.get(OTHER)).toBeUndefined();
    expect(await db.contacts.get(STRANGER)).toMatchObject({
      lastActive: 4,
      lastMessagePreview: 'c4',
    });
  });
});
