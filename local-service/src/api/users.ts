// Account rows and the figures derived from them.
import type { Db } from '../store/db.ts';

export interface UserRow {
  id: string;
  email: string;
  public_salt: string;
  auth_hash: string;
  recovery_public_salt: string;
  recovery_auth_hash: string;
  encrypted_efk_hex: string;
  salt_hex_efk: string;
  encrypted_efk_recovery_hex: string;
  recovery_salt_hex: string;
  encrypted_nsec: string;
  npub: string;
  x25519_public_key: string | null;
  encrypted_x25519_privkey: string | null;
  x25519_salt: string | null;
  max_storage_size: number;
  single_device_session: number;
  mfa_email: number;
  created_at: string;
  /** When a scheduled deletion becomes final (ms since the epoch), or null. */
  deletion_due_at: number | null;
}

/** The account of an address, whatever the letter case of either (as mail servers compare them). */
export const userByEmail = (db: Db, email: string) =>
  db.prepare('SELECT * FROM users WHERE email = ? COLLATE NOCASE').get(email) as
    UserRow | undefined;

export const userById = (db: Db, id: string) =>
  db.prepare('SELECT * FROM users WHERE id = ?').get(id) as UserRow | undefined;

/** Bytes the account occupies: every stored file, also those in the bin. */
export function usedStorage(db: Db, userId: string): number {
  const row = db
    .prepare(
      'SELECT COALESCE(SUM(file_size), 0) AS used FROM items WHERE user_id = ? AND is_folder = 0',
    )
    .get(userId) as { used: number };
  return row.used;
}
