// The stand-in's whole persistent state: one SQLite database (a file, or ':memory:' for tests).
// Opened once per service; every handler runs its statements synchronously on the event loop,
// so no two requests ever interleave inside one handler.
import Database from 'better-sqlite3';
import { mkdirSync } from 'node:fs';
import { dirname } from 'node:path';

export type Db = Database.Database;

const schema = `
CREATE TABLE IF NOT EXISTS users (
  id TEXT PRIMARY KEY,
  email TEXT NOT NULL UNIQUE,
  public_salt TEXT NOT NULL,
  auth_hash TEXT NOT NULL,
  recovery_public_salt TEXT NOT NULL,
  recovery_auth_hash TEXT NOT NULL,
  encrypted_efk_hex TEXT NOT NULL,
  salt_hex_efk TEXT NOT NULL,
  encrypted_efk_recovery_hex TEXT NOT NULL,
  recovery_salt_hex TEXT NOT NULL,
  encrypted_nsec TEXT NOT NULL,
  npub TEXT NOT NULL,
  x25519_public_key TEXT,
  encrypted_x25519_privkey TEXT,
  x25519_salt TEXT,
  max_storage_size INTEGER NOT NULL,
  single_device_session INTEGER NOT NULL DEFAULT 0,
  mfa_email INTEGER NOT NULL DEFAULT 1,
  created_at TEXT NOT NULL,
  deletion_due_at INTEGER
);
CREATE TABLE IF NOT EXISTS sessions (
  id_hash TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  kind TEXT NOT NULL CHECK (kind IN ('login', 'recovery')),
  created_at INTEGER NOT NULL,
  last_seen_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL,
  public_id TEXT,
  ip_address TEXT
);
CREATE TABLE IF NOT EXISTS codes (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  email TEXT NOT NULL,
  scope TEXT NOT NULL,
  code_mac TEXT NOT NULL,
  expires_at INTEGER NOT NULL,
  attempts_left INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS codes_by_email ON codes (email, scope);
CREATE TABLE IF NOT EXISTS items (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  id TEXT NOT NULL UNIQUE,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  parent_id TEXT NOT NULL,
  is_folder INTEGER NOT NULL,
  file_name TEXT NOT NULL,
  file_type TEXT NOT NULL,
  file_size INTEGER NOT NULL,
  encrypted_file_key TEXT NOT NULL,
  encrypted_file_key_salt TEXT NOT NULL,
  deleted INTEGER NOT NULL DEFAULT 0,
  original_folder_id TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS items_by_parent ON items (user_id, parent_id, deleted, seq);
CREATE TABLE IF NOT EXISTS uploads (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  temp_key_hash TEXT NOT NULL,
  kind TEXT NOT NULL CHECK (kind IN ('single', 'multipart')),
  parent_id TEXT NOT NULL,
  file_size INTEGER NOT NULL,
  part_count INTEGER NOT NULL,
  state TEXT NOT NULL CHECK (state IN ('open', 'completed', 'aborted')),
  expires_at INTEGER NOT NULL,
  storage_upload_id TEXT
);
CREATE TABLE IF NOT EXISTS objects (
  key TEXT PRIMARY KEY,
  data BLOB NOT NULL,
  size INTEGER NOT NULL,
  etag TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS consent_records (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  choice TEXT NOT NULL,
  policy_version_hash TEXT,
  recorded_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS exports (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  requested_at TEXT NOT NULL,
  ready_at INTEGER NOT NULL,
  content TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS object_pieces (
  key TEXT NOT NULL REFERENCES objects(key) ON DELETE CASCADE,
  seq INTEGER NOT NULL,
  data BLOB NOT NULL,
  PRIMARY KEY (key, seq)
);
CREATE TABLE IF NOT EXISTS passkeys (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  public_key BLOB NOT NULL,
  counter INTEGER NOT NULL,
  transports TEXT NOT NULL,
  created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS passkey_challenges (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  kind TEXT NOT NULL CHECK (kind IN ('register', 'authenticate')),
  challenge TEXT NOT NULL,
  expires_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS google_links (
  sub TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS devices (
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  device_id TEXT NOT NULL,
  report TEXT NOT NULL,
  received_at TEXT NOT NULL,
  PRIMARY KEY (user_id, device_id)
);
CREATE TABLE IF NOT EXISTS shares (
  id TEXT PRIMARY KEY,
  owner_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  file_id TEXT NOT NULL,
  mode TEXT NOT NULL CHECK (mode IN ('user', 'password')),
  recipient_id TEXT REFERENCES users(id) ON DELETE CASCADE,
  ephemeral_pubkey TEXT,
  wrapped_key TEXT NOT NULL,
  salt TEXT,
  kdf_params TEXT,
  expires_at INTEGER NOT NULL,
  require_passkey INTEGER NOT NULL,
  revoked INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS shares_by_owner ON shares (owner_id);
CREATE INDEX IF NOT EXISTS shares_by_recipient ON shares (recipient_id);
CREATE TABLE IF NOT EXISTS share_challenges (
  id TEXT PRIMARY KEY,
  share_id TEXT NOT NULL REFERENCES shares(id) ON DELETE CASCADE,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  challenge TEXT NOT NULL,
  expires_at INTEGER NOT NULL
);
`;

const tables = [
  'share_challenges',
  'shares',
  'google_links',
  'passkey_challenges',
  'passkeys',
  'consent_records',
  'exports',
  'devices',
  'object_pieces',
  'objects',
  'uploads',
  'items',
  'codes',
  'sessions',
  'users',
];

export function openDb(path: string): Db {
  if (path !== ':memory:') mkdirSync(dirname(path), { recursive: true });
  const db = new Database(path);
  if (path !== ':memory:') db.pragma('journal_mode = WAL');
  db.pragma('foreign_keys = ON');
  db.exec(schema);
  addMissingColumns(db);
  return db;
}

// State files written before a column existed get it added; its old rows keep null there.
const laterColumns: ReadonlyArray<[table: string, column: string]> = [
  ['sessions', 'public_id'],
  ['sessions', 'ip_address'],
  ['uploads', 'storage_upload_id'],
];

function addMissingColumns(db: Db): void {
  for (const [table, column] of laterColumns) {
    const columns = db.prepare(`PRAGMA table_info(${table})`).all() as { name: string }[];
    if (!columns.some((c) => c.name === column))
      db.exec(`ALTER TABLE ${table} ADD COLUMN ${column} TEXT`);
  }
}

/** Empties every table (the control port's reset). */
export function clearDb(db: Db): void {
  db.transaction(() => {
    for (const table of tables) db.exec(`DELETE FROM ${table}`);
  })();
}
