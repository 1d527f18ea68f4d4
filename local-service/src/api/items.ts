// Vault items (files and folders) as stored and as the client reads them. The root is the
// empty parent id in the database and in requests; listed rows name it "/" or "" as the
// caller's answer form says. An item in the bin shows "trash" as its folder and keeps the
// folder it came from in original_folder_id.
import type { Db } from '../store/db.ts';
import { badRequest, notFound } from '../http/errors.ts';
import type { AnswerForm } from './forms.ts';

export interface ItemRow {
  seq: number;
  id: string;
  user_id: string;
  parent_id: string;
  is_folder: number;
  file_name: string;
  file_type: string;
  file_size: number;
  encrypted_file_key: string;
  encrypted_file_key_salt: string;
  deleted: number;
  original_folder_id: string | null;
  created_at: string;
  updated_at: string;
}

export function itemJson(row: ItemRow, form: AnswerForm): Record<string, unknown> {
  const wireFolder = (id: string) => (id === '' ? form.root : id);
  return {
    pk: row.id,
    file_name: row.file_name,
    file_type: row.file_type,
    file_size: row.file_size,
    created_at: row.created_at,
    updated_at: row.updated_at,
    encrypted_file_key: row.encrypted_file_key,
    encrypted_file_key_salt: row.encrypted_file_key_salt,
    folder_id: row.deleted ? 'trash' : wireFolder(row.parent_id),
    deleted: row.deleted === 1 ? form.deleted.yes : form.deleted.no,
    original_folder_id: row.original_folder_id === null ? null : wireFolder(row.original_folder_id),
  };
}

export const itemOf = (db: Db, userId: string, id: string) =>
  db.prepare('SELECT * FROM items WHERE user_id = ? AND id = ?').get(userId, id) as
    ItemRow | undefined;

/** The parent of a new or moved item: "" for the root, else a folder of the caller that is not in the bin. */
export function liveFolder(db: Db, userId: string, wireId: string): string {
  if (wireId === '') return '';
  const folder = itemOf(db, userId, wireId);
  if (!folder || !folder.is_folder || folder.deleted) throw notFound('Parent folder not found');
  return folder.id;
}

/**
 * The ids of an item and everything below it that is not in the bin on its own (an item binned
 * by itself stays in the bin when the folder it came from is deleted for good).
 */
export function subtree(db: Db, userId: string, id: string): string[] {
  const rows = db
    .prepare(
      `WITH RECURSIVE tree(id) AS (
         SELECT id FROM items WHERE user_id = @user AND id = @id
         UNION SELECT items.id FROM items JOIN tree ON items.parent_id = tree.id WHERE items.user_id = @user AND items.deleted = 0)
       SELECT id FROM tree`,
    )
    .all({ user: userId, id }) as { id: string }[];
  return rows.map((r) => r.id);
}

const cursorPrefix = 'c1.';

export const encodeCursor = (seq: number) =>
  cursorPrefix + Buffer.from(String(seq)).toString('base64url');

export function decodeCursor(cursor: string): number {
  if (!cursor.startsWith(cursorPrefix)) throw badRequest('Invalid cursor');
  const seq = Number(Buffer.from(cursor.slice(cursorPrefix.length), 'base64url').toString());
  if (!Number.isSafeInteger(seq) || seq < 0) throw badRequest('Invalid cursor');
  return seq;
}
