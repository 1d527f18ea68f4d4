// `ChatAppDb`: the page's encrypted IndexedDB database, shared by the chat (contacts, messages),
// the file manager's listing cache and the upload engine's resume records. Every field but the
// primary key and the indexes is sealed at rest (./encryption-middleware.ts); opening it with
// another key than last time empties every table.
//
// This module holds at most one open handle per page (`getChatDb`); `openChatDb` closes the
// previous one before it opens the next, and users check `isOpen()` before each use. The helpers
// below do nothing when no handle is open. Everything runs on the page's event loop.

import Dexie, { type Table } from 'dexie';
import { bufferToHex } from './codecs';
import type {
  ChatContact,
  ChatMessage,
  FileRecord,
  FolderCacheEntry,
  IncomingChatMessage,
  InterruptedUpload,
} from './chat-db-types';
import type { IndexedDbDependencies } from './key-vault';
import {
  applyEncryptionMiddleware,
  clearAllTables,
  type EncryptionSettings,
  NON_INDEXED_FIELDS,
} from './encryption-middleware';

export type * from './chat-db-types';

/** The `folderCache` key under which the filter search keeps its results. */
export const GLOBAL_SEARCH_CACHE_KEY = '__global_search_cache__';

const DB_NAME_PREFIX = 'ChatApp_';

const TABLES_9 = {
  contacts: 'contactPubkey, lastActive',
  messages: 'id, conversationId, created_at',
  folderCache: 'folderId',
};

const TABLES_11 = { ...TABLES_9, interruptedUploads: 'finalFileId, lastUpdatedAt' };

const ENCRYPTION: EncryptionSettings = {
  contacts: NON_INDEXED_FIELDS,
  messages: NON_INDEXED_FIELDS,
  folderCache: NON_INDEXED_FIELDS,
  interruptedUploads: NON_INDEXED_FIELDS,
};

/** "ChatApp_" and the first 16 hex digits of the SHA-256 of the identity's UTF-8 bytes. */
export async function chatDbName(identity: string): Promise<string> {
  const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(identity));
  return DB_NAME_PREFIX + bufferToHex(digest).slice(0, 16);
}

export class ChatAppDb extends Dexie {
  contacts!: Table<ChatContact, string>;
  messages!: Table<ChatMessage, string>;
  folderCache!: Table<FolderCacheEntry, string>;
  interruptedUploads!: Table<InterruptedUpload, string>;

  constructor(name: string, key: Uint8Array, dependencies?: IndexedDbDependencies) {
    super(name, dependencies);
    applyEncryptionMiddleware(this, key, ENCRYPTION, clearAllTables);
    this.version(9).stores(TABLES_9);
    this.version(10)
      .stores(TABLES_9)
      .upgrade(async (tx) => {
        type Row = Omit<FolderCacheEntry, 'nextCursor'> & { nextCursor?: string | null };
        const table = tx.table<Row, string>('folderCache');
        let rows: Row[];
        try {
          rows = await table.toArray();
        } catch {
          // Rows sealed under another key cannot be read; the key change empties the table anyway.
          await table.clear();
          return;
        }
        const lacking = rows.filter((row) => !('nextCursor' in row));
        if (lacking.length > 0)
          await table.bulkPut(lacking.map((row) => ({ ...row, nextCursor: null })));
      });
    this.version(11).stores(TABLES_11);
  }
}

let handle: ChatAppDb | null = null;
let openGeneration = 0;

/** The open handle, or null; users still check `isOpen()` before each use. */
export function getChatDb(): ChatAppDb | null {
  return handle;
}

function openHandle(): ChatAppDb | null {
  return handle && handle.isOpen() ? handle : null;
}

export async function openChatDb(identity: string, key: Uint8Array): Promise<ChatAppDb> {
  const generation = ++openGeneration;
  if (handle) {
    const previous = handle;
    handle = null;
    previous.close();
  }
  const db = new ChatAppDb(await chatDbName(identity), key);
  await db.open();
  if (generation !== openGeneration) {
    // A later open started meanwhile; it owns the handle.
    db.close();
    throw new Error('Encrypted database: a later open replaced this one.');
  }
  handle = db;
  return db;
}

/**
 * How much the device keeps of strangers: counterparts that were neither added by e-mail nor
 * written to. Anyone may send to the account's key, so their messages are kept up to a bound per
 * sender and in total; past it the oldest are dropped, with a contact that has none left.
 */
export interface StrangerBounds {
  perSender: number;
  total: number;
}

export async function storeChatMessage(
  message: IncomingChatMessage,
  ownPubkey: string,
): Promise<void> {
  await storeChatMessages([message], ownPubkey);
}

/**
 * Stores several messages in one transaction, each as `storeChatMessage` does, in their order;
 * with `bounds`, strangers' messages are then cut down to them.
 */
export async function storeChatMessages(
  messages: readonly IncomingChatMessage[],
  ownPubkey: string,
  bounds?: StrangerBounds,
): Promise<void> {
  const db = openHandle();
  if (!db) return;
  const filed = messages.flatMap((message) => {
    const incoming = message.sender !== ownPubkey;
    const counterpart = incoming ? message.sender : message.target;
    return counterpart ? [{ message, incoming, counterpart }] : [];
  });
  if (filed.length === 0) return;
  await db.transaction('rw', db.contacts, db.messages, async () => {
    const keys = [...new Set(filed.map((f) => f.counterpart))];
    const stored = await db.contacts.bulkGet(keys);
    const contacts = new Map<string, ChatContact | undefined>(keys.map((k, i) => [k, stored[i]]));
    for (const { message, incoming, counterpart } of filed) {
      const before = contacts.get(counterpart);
      // Relays replay history in no fixed order: an older message must not move the contact back.
      const newest =
        !before || typeof before.lastActive !== 'number' || message.created_at >= before.lastActive;
      const contact: ChatContact = {
        contactPubkey: counterpart,
        email: before?.email ?? null,
        name: before?.name || before?.email || `User ${counterpart.slice(0, 6)}...`,
        lastActive: newest ? message.created_at : before.lastActive,
      };
      const preview = newest ? message.content : before.lastMessagePreview;
      if (preview !== undefined) contact.lastMessagePreview = preview;
      if (!contact.email && (before?.known || !incoming)) contact.known = true;
      contacts.set(counterpart, contact);
    }
    await db.messages.bulkPut(
      filed.map(({ message, counterpart }) => ({
        id: message.id,
        conversationId: counterpart,
        sender: message.sender,
        content: message.content,
        created_at: message.created_at,
        status: 'read' as const,
      })),
    );
    await db.contacts.bulkPut(keys.map((k) => contacts.get(k)!));
    if (bounds) await boundStrangers(db, ownPubkey, bounds);
  });
}

/** Drops strangers' oldest messages beyond the bounds; runs inside the caller's transaction. */
async function boundStrangers(db: ChatAppDb, own: string, bounds: StrangerBounds): Promise<void> {
  const strangers = (await db.contacts.toArray()).filter((c) => !c.email && !c.known);
  if (strangers.length === 0) return;
  const rows = await db.messages
    .where('conversationId')
    .anyOf(strangers.map((c) => c.contactPubkey))
    .toArray();
  const byConversation = new Map<string, ChatMessage[]>();
  for (const row of rows) {
    const list = byConversation.get(row.conversationId);
    if (list) list.push(row);
    else byConversation.set(row.conversationId, [row]);
  }
  const oldestFirst = (a: ChatMessage, b: ChatMessage) =>
    a.created_at - b.created_at || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0);
  const dropped: string[] = [];
  const kept: ChatMessage[] = [];
  const nowKnown: ChatContact[] = [];
  for (const contact of strangers) {
    const list = byConversation.get(contact.contactPubkey) ?? [];
    // A conversation the own key wrote in (on another device, or before the marker existed) is
    // no stranger's.
    if (list.some((row) => row.sender === own)) {
      nowKnown.push({ ...contact, known: true });
      continue;
    }
    list.sort(oldestFirst);
    const over = Math.max(0, list.length - bounds.perSender);
    for (const row of list.slice(0, over)) dropped.push(row.id);
    kept.push(...list.slice(over));
  }
  kept.sort(oldestFirst);
  for (const row of kept.slice(0, Math.max(0, kept.length - bounds.total))) dropped.push(row.id);
  if (nowKnown.length > 0) await db.contacts.bulkPut(nowKnown);
  if (dropped.length === 0) return;
  await db.messages.bulkDelete(dropped);
  const gone = new Set(dropped);
  const empty = strangers.filter(
    (c) =>
      !nowKnown.some((k) => k.contactPubkey === c.contactPubkey) &&
      (byConversation.get(c.contactPubkey) ?? []).every((row) => gone.has(row.id)),
  );
  if (empty.length > 0) await db.contacts.bulkDelete(empty.map((c) => c.contactPubkey));
}

// Later records replace earlier ones with the same `FileId` in their place; new ones are appended.
function mergeByFileId(records: Iterable<FileRecord>): FileRecord[] {
  const merged: FileRecord[] = [];
  const position = new Map<string, number>();
  for (const record of records) {
    const at = position.get(record.FileId);
    if (at === undefined) {
      position.set(record.FileId, merged.length);
      merged.push(record);
    } else {
      merged[at] = record;
    }
  }
  return merged;
}

export async function cacheFolderFiles(
  folderId: string,
  records: FileRecord[],
  nextCursor?: string | null,
): Promise<void> {
  const db = openHandle();
  if (!db) return;
  await db.transaction('rw', db.folderCache, async () => {
    const entry = await db.folderCache.get(folderId);
    await db.folderCache.put({
      folderId,
      files: mergeByFileId([...(entry?.files ?? []), ...records]),
      nextCursor: nextCursor ?? null,
      timestamp: Date.now(),
    });
  });
}

export async function clearFolderCache(): Promise<void> {
  const db = openHandle();
  if (!db) return;
  await db.folderCache.clear();
}

export async function clearGlobalSearchCache(): Promise<void> {
  const db = openHandle();
  if (!db) return;
  await db.folderCache.delete(GLOBAL_SEARCH_CACHE_KEY);
}

// Every write to a `folderCache` table (of this page or of another page of the origin) counts
// here. The name search reads all cached records on every keystroke; while nothing was written
// since the last read, that read gives the same records, so it is answered from memory.
let folderCacheWrites = 0;
Dexie.on('storagemutated', (parts) => {
  for (const part of Object.keys(parts)) {
    if (part.includes('/folderCache/')) {
      folderCacheWrites++;
      return;
    }
  }
});

let lastRead: { db: ChatAppDb; writes: number; files: FileRecord[] } | null = null;

/**
 * Every cached record, one per `FileId` (the last one written wins, in first-seen order). The
 * same array comes back until the table is written to; callers must not change it.
 */
export async function getAllCachedFiles(): Promise<FileRecord[]> {
  const db = openHandle();
  if (!db) return [];
  if (lastRead && lastRead.db === db && lastRead.writes === folderCacheWrites)
    return lastRead.files;
  const writes = folderCacheWrites;
  const entries = await db.folderCache.toArray();
  const files = mergeByFileId(entries.flatMap((entry) => entry.files ?? []));
  // A write that landed while this read ran may or may not be in it: keep it only if none did.
  if (writes === folderCacheWrites && openHandle() === db) lastRead = { db, writes, files };
  return files;
}
