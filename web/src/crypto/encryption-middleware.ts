// Encryption at rest for a Dexie 4 database: a DBCore middleware that seals, per row, every field
// that is neither the primary key nor an index with XSalsa20-Poly1305 (NaCl secretbox) under a
// 32-byte key. Keys and indexes stay in the clear, so queries work without the key.
//
// The stored form is the one the published NaCl-secretbox middleware for Dexie reads, so databases
// move between the two (that one also seals a copy of the key and index fields, which stand in
// the clear beside the seal anyway; here they are left out of it). The sealed fields go, as
// Typeson text (./encryption-middleware-codec.ts) in UTF-8, into one member `__encryptedData` =
// [24-byte random nonce][16-byte tag][ciphertext]; a table `_encryptionSettings` (auto-increment
// `id`) is added to every version and holds one row { settings, keyChangeDetection }, the latter
// the text of [1,2,3,4,5] sealed under the key with an all-zero nonce. Opening with a key that
// cannot open that check value calls `onKeyChange`.
//
// Apply the middleware before declaring versions. Sealing and opening are synchronous; the checks
// at open time run in Dexie's ready phase, before any other request reaches the database.

import { xsalsa20poly1305 } from '@noble/ciphers/salsa.js';
import Dexie, {
  type DBCore,
  type DBCoreCursor,
  type DBCoreTable,
  type DBCoreTableSchema,
} from 'dexie';
import { decodeSealedValue, encodeSealedValue } from './encryption-middleware-codec';

export const NON_INDEXED_FIELDS = 'NON_INDEXED_FIELDS';
export type TableEncryption = typeof NON_INDEXED_FIELDS;
export type EncryptionSettings = Record<string, TableEncryption>;

export const ENCRYPTION_SETTINGS_TABLE = '_encryptionSettings';
export const SEALED_MEMBER = '__encryptedData';

const KEY_LENGTH = 32;
const NONCE_LENGTH = 24;
const KEY_CHECK_VALUE = [1, 2, 3, 4, 5];
// Rows sealed twice by an old fault of the published middleware open in a few rounds.
const MAX_SEAL_LAYERS = 4;

interface SettingsRow {
  id?: number;
  settings: EncryptionSettings;
  keyChangeDetection: Uint8Array;
}

const utf8Encoder = new TextEncoder();
const utf8Decoder = new TextDecoder();

export function sealValue(key: Uint8Array, value: unknown, nonce?: Uint8Array): Uint8Array {
  const useNonce = nonce ?? crypto.getRandomValues(new Uint8Array(NONCE_LENGTH));
  const sealed = xsalsa20poly1305(key, useNonce).encrypt(
    utf8Encoder.encode(encodeSealedValue(value)),
  );
  const out = new Uint8Array(NONCE_LENGTH + sealed.length);
  out.set(useNonce);
  out.set(sealed, NONCE_LENGTH);
  return out;
}

export function openValue(key: Uint8Array, data: Uint8Array): unknown {
  if (!(data instanceof Uint8Array) || data.length < NONCE_LENGTH + 16) {
    throw new Error('Encrypted database: a sealed row is malformed.');
  }
  let plain: Uint8Array;
  try {
    plain = xsalsa20poly1305(key, data.subarray(0, NONCE_LENGTH)).decrypt(
      data.subarray(NONCE_LENGTH),
    );
  } catch {
    throw new Error('Encrypted database: a sealed row could not be opened with this key.');
  }
  return decodeSealedValue(utf8Decoder.decode(plain));
}

function keyPaths(schema: DBCoreTableSchema): { primary: unknown; indexed: Set<unknown> } {
  return {
    primary: schema.primaryKey.keyPath,
    indexed: new Set(schema.indexes.map((index) => index.keyPath)),
  };
}

function sealRow(schema: DBCoreTableSchema, key: Uint8Array, row: unknown): unknown {
  if (row === null || typeof row !== 'object') return row;
  const { primary, indexed } = keyPaths(schema);
  const clear: Record<string, unknown> = {};
  const hidden: Record<string, unknown> = {};
  for (const [name, value] of Object.entries(row)) {
    if (name === primary || indexed.has(name)) clear[name] = value;
    else hidden[name] = value;
  }
  clear[SEALED_MEMBER] = sealValue(key, hidden);
  return clear;
}

function openRow(key: Uint8Array, row: unknown): unknown {
  if (row === null || typeof row !== 'object') return row;
  const { [SEALED_MEMBER]: sealed, ...clear } = row as Record<string, unknown>;
  if (!(sealed instanceof Uint8Array)) return row;
  let opened = openValue(key, sealed) as Record<string, unknown>;
  for (let layer = 1; layer < MAX_SEAL_LAYERS; layer++) {
    const inner = opened?.[SEALED_MEMBER];
    if (!(inner instanceof Uint8Array)) break;
    opened = openValue(key, inner) as Record<string, unknown>;
  }
  return { ...clear, ...opened };
}

function openingCursor(cursor: DBCoreCursor, key: Uint8Array): DBCoreCursor {
  let lastRaw: unknown;
  let lastOpened: unknown;
  return Object.create(cursor, {
    key: { get: () => cursor.key },
    primaryKey: { get: () => cursor.primaryKey },
    value: {
      get: () => {
        const raw = cursor.value;
        if (raw !== lastRaw || lastOpened === undefined) {
          lastRaw = raw;
          lastOpened = openRow(key, raw);
        }
        return lastOpened;
      },
    },
    continue: { get: () => cursor.continue },
    continuePrimaryKey: { get: () => cursor.continuePrimaryKey },
    advance: { get: () => cursor.advance },
  }) as DBCoreCursor;
}

function sealingTable(table: DBCoreTable, key: Uint8Array): DBCoreTable {
  const open = (row: unknown) => openRow(key, row);
  return {
    ...table,
    get: (req) => table.get(req).then(open),
    getMany: (req) => table.getMany(req).then((rows) => rows.map(open)),
    query: (req) =>
      table.query(req).then((res) => (req.values ? { ...res, result: res.result.map(open) } : res)),
    openCursor: (req) =>
      table
        .openCursor(req)
        .then((cursor) => (cursor && req.values !== false ? openingCursor(cursor, key) : cursor)),
    mutate: (req) => {
      if (req.type !== 'add' && req.type !== 'put') return table.mutate(req);
      const values = req.values.map((row) => sealRow(table.schema, key, row));
      return table.mutate({ ...req, values });
    },
  };
}

function checkKey(key: unknown): Uint8Array {
  if (!(key instanceof Uint8Array) || key.length !== KEY_LENGTH) {
    throw new Error('Encrypted database: the key must be exactly 32 bytes.');
  }
  return key.slice();
}

/** Empties every table of the database, its settings table included. */
export async function clearAllTables(db: Dexie): Promise<void> {
  await Promise.all(db.tables.map((table) => table.clear()));
}

/**
 * Seals the tables named in `tableSettings` under `encryptionKey`. `onKeyChange` runs, before the
 * database is handed out, when it was last opened with another key.
 */
export function applyEncryptionMiddleware(
  db: Dexie,
  encryptionKey: Uint8Array,
  tableSettings: EncryptionSettings,
  onKeyChange: (db: Dexie) => Promise<unknown>,
): void {
  const key = checkKey(encryptionKey);
  if (db.verno > 0) {
    throw new Error('Encrypted database: apply the encryption before declaring versions.');
  }

  // Every version carries the settings table, as the published middleware declares it.
  const declareVersion = db.version.bind(db);
  db.version = ((versionNumber: number) => {
    const version = declareVersion(versionNumber);
    const declareStores = version.stores.bind(version);
    version.stores = (schema) => declareStores({ ...schema, [ENCRYPTION_SETTINGS_TABLE]: '++id' });
    return version;
  }) as typeof db.version;

  db.use({
    stack: 'dbcore',
    name: 'encryption',
    // Below Dexie's own layers, so hooks, caches and live queries see open rows.
    level: -2,
    create: (down: DBCore): DBCore => ({
      ...down,
      table: (name) => {
        const table = down.table(name);
        return name in tableSettings ? sealingTable(table, key) : table;
      },
    }),
  });

  db.on(
    'ready',
    async (vipDb: Dexie) => {
      const settingsTable = vipDb.table<SettingsRow, number>(ENCRYPTION_SETTINGS_TABLE);
      const previous = await settingsTable.toCollection().last();
      if (previous?.keyChangeDetection) {
        let sameKey = true;
        try {
          openValue(key, previous.keyChangeDetection);
        } catch {
          sameKey = false;
        }
        if (!sameKey) await onKeyChange(vipDb);
      }
      // Tables newly put under encryption get their plain rows sealed.
      const before = previous?.settings ?? {};
      for (const [tableName, mode] of Object.entries(tableSettings)) {
        if (before[tableName] === mode) continue;
        const table = vipDb.table(tableName);
        const rows = await table.toArray();
        if (rows.length > 0) await table.bulkPut(rows);
      }
      await settingsTable.clear();
      await settingsTable.put({
        settings: tableSettings,
        keyChangeDetection: sealValue(key, KEY_CHECK_VALUE, new Uint8Array(NONCE_LENGTH)),
      });
    },
    true,
  );
}
