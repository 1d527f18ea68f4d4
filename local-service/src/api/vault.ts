// The vault's folders and files: paged listing (root "%2F", bin "trash"), filter search,
// folder creation, rename and move, soft and hard delete, restore and download metadata.
// Names and keys are stored exactly as the client sealed them; the stand-in never reads them.
import { deleteStored, downloadUrl } from '../storage/files.ts';
import type { Router } from '../http/router.ts';
import { ok } from '../http/reply.ts';
import { badRequest, notFound } from '../http/errors.ts';
import { newId } from '../secrets.ts';
import { userJson, userPlain, type ApiContext, type ApiHandler, type ApiRoute } from './context.ts';
import {
  decodeCursor,
  encodeCursor,
  itemJson,
  itemOf,
  liveFolder,
  subtree,
  type ItemRow,
} from './items.ts';
import { renamed } from './forms.ts';
import * as v from './validate.ts';

function pageLimit(ctx: ApiContext): number {
  const text = ctx.query.get('limit');
  if (text === null) return 100;
  const limit = Number(text);
  if (!/^\d+$/.test(text) || limit < 1 || limit > 1000)
    throw badRequest('Query limit must be an integer from 1 to 1000');
  return limit;
}

const listFolder: ApiHandler = (ctx) => {
  const { userId } = ctx.user();
  const folderId = ctx.params.id!;
  const limit = pageLimit(ctx);
  const cursor = ctx.query.get('cursor');
  const after = cursor === null || cursor === '' ? 0 : decodeCursor(cursor);
  const db = ctx.state.db;
  let rows: ItemRow[];
  if (folderId === 'trash') {
    rows = db
      .prepare(
        'SELECT * FROM items WHERE user_id = ? AND deleted = 1 AND seq > ? ORDER BY seq LIMIT ?',
      )
      .all(userId, after, limit + 1) as ItemRow[];
  } else {
    let parent = '';
    if (folderId !== '/') {
      const folder = itemOf(db, userId, folderId);
      if (!folder || !folder.is_folder) throw notFound('Folder not found');
      parent = folder.id;
    }
    rows = db
      .prepare(
        'SELECT * FROM items WHERE user_id = ? AND parent_id = ? AND deleted = 0 AND seq > ? ORDER BY seq LIMIT ?',
      )
      .all(userId, parent, after, limit + 1) as ItemRow[];
  }
  const page = rows.slice(0, limit);
  const next = rows.length > limit ? encodeCursor(page[page.length - 1]!.seq) : null;
  return ok({ files: page.map((row) => itemJson(row, ctx.form)), next_cursor: next });
};

const createFolder: ApiHandler = (ctx) => {
  const { userId } = ctx.user();
  const body = ctx.json();
  const parent = liveFolder(ctx.state.db, userId, v.parentFolder(body));
  const key = v.itemKey(body, false);
  const name = v.itemName(body, key.key !== '');
  const id = newId();
  const now = new Date().toISOString();
  ctx.state.db
    .prepare(
      `INSERT INTO items (id, user_id, parent_id, is_folder, file_name, file_type, file_size,
         encrypted_file_key, encrypted_file_key_salt, created_at, updated_at)
       VALUES (?, ?, ?, 1, ?, 'folder', 0, ?, ?, ?, ?)`,
    )
    .run(id, userId, parent, name, key.key, key.salt, now, now);
  return ok({ file_id: id, ...itemJson(itemOf(ctx.state.db, userId, id)!, ctx.form) }, 201);
};

const patchItem: ApiHandler = (ctx) => {
  const { userId } = ctx.user();
  const db = ctx.state.db;
  const item = itemOf(db, userId, ctx.params.id!);
  if (!item) throw notFound('File not found');
  const body = ctx.json();
  const renaming = v.field(body, 'file_name_ciphertext') !== undefined;
  const moving = v.field(body, 'parent_folder_id') !== undefined;
  if (!renaming && !moving)
    throw badRequest('Give file_name_ciphertext (rename) or parent_folder_id (move)');
  const name = renaming ? v.itemName(body, item.encrypted_file_key !== '') : undefined;
  const parentWire = moving ? v.parentFolder(body) : undefined;
  let parent = item.parent_id;
  if (parentWire !== undefined) {
    if (item.deleted) throw badRequest('Items in the bin cannot be moved; restore them first');
    parent = liveFolder(db, userId, parentWire);
    if (item.is_folder && parent !== '' && subtree(db, userId, item.id).includes(parent)) {
      throw badRequest('A folder cannot be moved into itself or into one of its subfolders');
    }
  }
  db.prepare('UPDATE items SET file_name = ?, parent_id = ?, updated_at = ? WHERE id = ?').run(
    name ?? item.file_name,
    parent,
    new Date().toISOString(),
    item.id,
  );
  return ok(itemJson(itemOf(db, userId, item.id)!, ctx.form));
};

function ownedItems(ctx: ApiContext, ids: string[]): ItemRow[] {
  const { userId } = ctx.user();
  return ids.map((id) => {
    const item = itemOf(ctx.state.db, userId, id);
    if (!item) throw notFound(`File not found: ${id}`);
    return item;
  });
}

const deleteItems: ApiHandler = async (ctx) => {
  const { userId } = ctx.user();
  const body = ctx.json();
  const ids = v.idList(body, 'file_ids');
  const mode = v.text(body, 'mode', 10);
  if (mode !== 'soft' && mode !== 'hard') throw badRequest("Field 'mode' must be 'soft' or 'hard'");
  const db = ctx.state.db;
  const removed: string[] = [];
  db.transaction(() => {
    const items = ownedItems(ctx, ids);
    const now = new Date().toISOString();
    for (const item of items) {
      if (mode === 'soft') {
        if (item.deleted) continue;
        db.prepare(
          'UPDATE items SET deleted = 1, original_folder_id = parent_id, updated_at = ? WHERE id = ?',
        ).run(now, item.id);
      } else {
        for (const id of subtree(db, userId, item.id)) {
          removed.push(`vault/${id}`);
          db.prepare('DELETE FROM items WHERE id = ?').run(id);
        }
      }
    }
  })();
  await deleteStored(ctx.state, removed);
  return ok({ ok: true, file_ids: ids, mode });
};

const restoreItems: ApiHandler = (ctx) => {
  const { userId } = ctx.user();
  const ids = v.idList(ctx.json(), 'file_ids');
  const db = ctx.state.db;
  const restored: Record<string, unknown>[] = [];
  db.transaction(() => {
    const items = ownedItems(ctx, ids);
    const notBinned = items.find((i) => !i.deleted);
    if (notBinned) throw badRequest(`Item is not in the bin: ${notBinned.id}`);
    for (const item of items) {
      // Back where it came from while that folder still exists outside the bin, else the root.
      const origin = item.original_folder_id ?? '';
      const target = origin === '' ? '' : itemOf(db, userId, origin);
      const parent =
        target === '' || !target || !target.is_folder || target.deleted ? '' : target.id;
      db.prepare(
        'UPDATE items SET deleted = 0, parent_id = ?, original_folder_id = NULL, updated_at = ? WHERE id = ?',
      ).run(parent, new Date().toISOString(), item.id);
      restored.push(itemJson(itemOf(db, userId, item.id)!, ctx.form));
    }
  })();
  return ok({ ok: true, files: restored });
};

const download: ApiHandler = async (ctx) => {
  const { userId } = ctx.user();
  const item = itemOf(ctx.state.db, userId, ctx.params.id!);
  if (!item) throw notFound('File not found');
  if (item.is_folder) throw badRequest('Folders cannot be downloaded');
  const answer = {
    url: await downloadUrl(ctx.state, `vault/${item.id}`),
    file_name_ciphertext: item.file_name,
    encrypted_file_key: item.encrypted_file_key,
    encrypted_file_key_salt: item.encrypted_file_key_salt,
    file_size: item.file_size,
    file_type: item.file_type,
  };
  return ok(renamed(answer, ctx.form.download));
};

// The search's kind words cover the upload engine's finer kinds as well.
const typeFamilies: Record<string, string[]> = {
  photo: ['photo', 'image'],
  video: ['video'],
  audio: ['audio'],
  document: ['document', 'pdf', 'spreadsheet', 'presentation'],
  archive: ['archive'],
};

function isoParam(ctx: ApiContext, name: string): string | null {
  const text = ctx.query.get(name);
  if (text === null || text === '') return null;
  const time = Date.parse(text);
  if (Number.isNaN(time)) throw badRequest(`Query ${name} must be an ISO 8601 time`);
  return new Date(time).toISOString();
}

const search: ApiHandler = (ctx) => {
  const { userId } = ctx.user();
  const where = ['user_id = ?'];
  const args: unknown[] = [userId];
  const type = ctx.query.get('type');
  if (type !== null && type !== '') {
    if (type === 'folder') {
      where.push('is_folder = 1');
    } else {
      const kinds = typeFamilies[type] ?? [type];
      where.push(`is_folder = 0 AND file_type IN (${kinds.map(() => '?').join(', ')})`);
      args.push(...kinds);
    }
  }
  const bounds: [string, string, string][] = [
    ['created_after', 'created_at', '>='],
    ['created_before', 'created_at', '<'],
    ['modified_after', 'updated_at', '>='],
    ['modified_before', 'updated_at', '<'],
  ];
  for (const [param, column, op] of bounds) {
    const value = isoParam(ctx, param);
    if (value !== null) {
      where.push(`${column} ${op} ?`);
      args.push(value);
    }
  }
  const rows = ctx.state.db
    .prepare(
      `SELECT * FROM items WHERE ${where.join(' AND ')} ORDER BY updated_at DESC, seq DESC LIMIT 1000`,
    )
    .all(...args) as ItemRow[];
  return ok({ files: rows.map((row) => itemJson(row, ctx.form)) });
};

export function addVaultRoutes(router: Router<ApiRoute>): void {
  router
    .add('POST', 'vault/folders', userJson(createFolder))
    .add('GET', 'vault/folders/:id', userPlain(listFolder))
    .add('GET', 'vault/search', userPlain(search))
    .add('POST', 'vault/files/delete', userJson(deleteItems))
    .add('POST', 'vault/files/restore', userJson(restoreItems))
    .add('GET', 'vault/files/:id/download', userPlain(download))
    .add('PATCH', 'vault/files/:id', userJson(patchItem));
}
