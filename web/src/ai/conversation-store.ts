// The assistant's conversations, kept only on this device in the IndexedDB database
// "quorvane_ai" (store "ai_conversations", auto-increment `id`, indexes `title` and `updated_at`)
// under the local cache key. The encryption middleware seals every field but the key and the
// indexes; the title is an index, so this module seals it itself before it reaches the store:
// the index then orders sealed texts, which tells nothing. Without a cache key the database is
// not opened and nothing is stored. Everything runs on the page's event loop.
import Dexie, { type Table } from 'dexie';
import { base64ToBytes, bufferToBase64 } from '../crypto/codecs';
import {
  applyEncryptionMiddleware,
  clearAllTables,
  NON_INDEXED_FIELDS,
  openValue,
  sealValue,
} from '../crypto/encryption-middleware';
import { loadDexieCacheKey } from '../crypto/key-vault-access';
import type { AiMessage } from './ai-api';

export interface AiConversation {
  id?: number;
  title: string;
  messages: AiMessage[];
  updated_at: number;
}

/** The stored row has the same fields, the title as a sealed text. */
type StoredConversation = AiConversation;

export const AI_DB_NAME = 'quorvane_ai';
const LIST_LIMIT = 50;
// Sealed titles carry this mark, so a title stored in the clear by an older build still opens.
const SEALED_TITLE_PREFIX = 'sealed:';

class AiConversationDb extends Dexie {
  ai_conversations!: Table<StoredConversation, number>;

  constructor(key: Uint8Array) {
    super(AI_DB_NAME);
    applyEncryptionMiddleware(this, key, { ai_conversations: NON_INDEXED_FIELDS }, clearAllTables);
    this.version(1).stores({ ai_conversations: '++id, title, updated_at' });
  }
}

let opened: { db: AiConversationDb; key: Uint8Array } | null = null;
let opening: Promise<boolean> | null = null;

function sealTitle(key: Uint8Array, title: string): string {
  return SEALED_TITLE_PREFIX + bufferToBase64(sealValue(key, title));
}

function openTitle(key: Uint8Array, stored: unknown): string {
  if (typeof stored !== 'string') return '';
  if (!stored.startsWith(SEALED_TITLE_PREFIX)) return stored;
  const title = openValue(key, base64ToBytes(stored.slice(SEALED_TITLE_PREFIX.length)));
  return typeof title === 'string' ? title : '';
}

const sameKey = (a: Uint8Array, b: Uint8Array) =>
  a.length === b.length && a.every((byte, i) => byte === b[i]);

/**
 * Opens the database; true when open. Later calls answer from the open handle while the cache
 * key is the same (another account signing in within this page life gets its own). A failure
 * lets the next call try again.
 */
export function openAiConversationDb(): Promise<boolean> {
  opening ??= (async () => {
    const key = await loadDexieCacheKey();
    if (opened && key && opened.db.isOpen() && sameKey(opened.key, key)) return true;
    opened?.db.close();
    opened = null;
    if (!key) return false;
    try {
      const db = new AiConversationDb(key);
      await db.open();
      opened = { db, key: key.slice() };
      return true;
    } catch (error) {
      console.error('ai_conversations encrypted open failed:', error);
      return false;
    }
  })().finally(() => {
    opening = null;
  });
  return opening;
}

/** The 50 most recently changed conversations, newest first; empty when the database is closed. */
export async function listAiConversations(): Promise<AiConversation[]> {
  if (!opened) return [];
  const { db, key } = opened;
  const rows = await db.ai_conversations
    .orderBy('updated_at')
    .reverse()
    .limit(LIST_LIMIT)
    .toArray();
  return rows.map((row) => ({ ...row, title: openTitle(key, row.title) }));
}

/** Stores the conversation; answers its id (nothing when the database is closed). */
export async function saveAiConversation(
  conversation: AiConversation,
): Promise<number | undefined> {
  if (!opened) return undefined;
  const { db, key } = opened;
  const row: StoredConversation = {
    title: sealTitle(key, conversation.title),
    messages: conversation.messages,
    updated_at: conversation.updated_at,
  };
  if (conversation.id !== undefined) row.id = conversation.id;
  return db.ai_conversations.put(row);
}

/** Gives a stored conversation a new title and `updated_at` now; false when it is not stored. */
export async function renameAiConversation(id: number, title: string): Promise<boolean> {
  if (!opened) return false;
  const { db, key } = opened;
  return db.transaction('rw', db.ai_conversations, async () => {
    const row = await db.ai_conversations.get(id);
    if (!row) return false;
    await db.ai_conversations.put({ ...row, title: sealTitle(key, title), updated_at: Date.now() });
    return true;
  });
}

export async function deleteAiConversation(id: number): Promise<void> {
  if (!opened) return;
  await opened.db.ai_conversations.delete(id);
}

/** Test hook: forget the open database as a reload would. */
export function TEST_closeAiConversationDb(): void {
  opened?.db.close();
  opened = null;
  opening = null;
}
