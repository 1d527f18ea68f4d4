// Uploads: the single-request protocol (init, PUT to a presigned URL, complete) and the
// multipart protocol (init with one presigned URL per part, parts listing, URL refresh, complete
// that checks every part's ETag and size, abort). An upload's id becomes the file's id.
import type { Router } from '../http/router.ts';
import { ok } from '../http/reply.ts';
import {
  HttpError,
  badRequest,
  conflict,
  forbidden,
  gone,
  notFound,
  quotaExceeded,
} from '../http/errors.ts';
import { newId, newTempKey, sameHash, sha256Hex } from '../secrets.ts';
import { presign } from '../storage/presign.ts';
import type { ServiceState } from '../state.ts';
import { userJson, userPlain, type ApiContext, type ApiHandler, type ApiRoute } from './context.ts';
import { liveFolder } from './items.ts';
import { usedStorage, userById } from './users.ts';
import { renamed } from './forms.ts';
import { assembleObject, readObject, writeObject } from '../store/objects.ts';
import { createHash } from 'node:crypto';
import * as v from './validate.ts';

/** Plain bytes per chunk, and the size of every sealed part but the last (plus IV and tag). */
const chunkSize = 10485760;
export const sealedChunkSize = chunkSize + 28;
/** Below this sealed size a file goes up in one request. */
const multipartThreshold = 16 * 1024 * 1024;
const maxParts = 10000;
const maxSingleSize = 5 * 1024 ** 3;

export interface UploadRow {
  id: string;
  user_id: string;
  temp_key_hash: string;
  kind: 'single' | 'multipart';
  parent_id: string;
  file_size: number;
  part_count: number;
  state: 'open' | 'completed' | 'aborted';
  expires_at: number;
  /** The S3 multipart upload of the file's key; null in the database back end. */
  storage_upload_id: string | null;
}

export const singleObjectKey = (id: string) => `uploads/${id}/object`;
/** Where a finished file's sealed bytes live (and, on S3, where its upload writes them). */
const vaultKey = (id: string) => `vault/${id}`;
export const partObjectKey = (id: string, n: number) => `uploads/${id}/parts/${n}`;

/** The sealed size of part n (1-based) of an upload of `fileSize` sealed bytes in `count` parts. */
export function expectedPartSize(fileSize: number, count: number, n: number): number {
  return n < count ? sealedChunkSize : fileSize - (count - 1) * sealedChunkSize;
}

export const uploadOf = (state: ServiceState, id: string) =>
  state.db.prepare('SELECT * FROM uploads WHERE id = ?').get(id) as UploadRow | undefined;

/** The open upload a storage PUT may write to, or undefined. */
export function openUpload(state: ServiceState, id: string): UploadRow | undefined {
  const upload = uploadOf(state, id);
  return upload && upload.state === 'open' && upload.expires_at > Date.now() ? upload : undefined;
}

function startUpload(ctx: ApiContext, kind: UploadRow['kind'], partCount: number) {
  const { userId } = ctx.user();
  const body = ctx.json();
  const size = v.integer(
    body,
    'file_size',
    28,
    kind === 'single' ? maxSingleSize : maxParts * sealedChunkSize,
  );
  const parent = liveFolder(ctx.state.db, userId, v.parentFolder(body));
  const user = userById(ctx.state.db, userId)!;
  if (usedStorage(ctx.state.db, userId) + size > user.max_storage_size) throw quotaExceeded();
  const id = newId();
  const tempKey = newTempKey();
  ctx.state.db
    .prepare(
      `INSERT INTO uploads (id, user_id, temp_key_hash, kind, parent_id, file_size, part_count, state, expires_at)
       VALUES (?, ?, ?, ?, ?, ?, ?, 'open', ?)`,
    )
    .run(
      id,
      userId,
      sha256Hex(tempKey),
      kind,
      parent,
      size,
      partCount,
      Date.now() + ctx.state.settings.uploadTtlSeconds * 1000,
    );
  return { id, tempKey, size };
}

/** The caller's upload named in the body, checked against its temp_key. */
function callerUpload(
  ctx: ApiContext,
  uploadId: string,
  tempKey: string,
  kind: UploadRow['kind'],
): UploadRow {
  const { userId } = ctx.user();
  const upload = uploadOf(ctx.state, uploadId);
  if (!upload || upload.user_id !== userId || upload.kind !== kind) return goneOrMissing(kind);
  if (!sameHash(sha256Hex(tempKey), upload.temp_key_hash))
    throw forbidden('temp_key does not match this upload');
  return upload;
}

function goneOrMissing(kind: UploadRow['kind']): never {
  // A multipart caller treats 410 as "start anew"; an unknown id is just as gone.
  if (kind === 'multipart') throw gone('Upload not found or no longer open');
  throw notFound('Upload not found');
}

function requireOpen(upload: UploadRow): void {
  if (upload.state === 'completed') throw gone('Upload was already completed');
  if (upload.state === 'aborted') throw gone('Upload was aborted');
  if (upload.expires_at <= Date.now()) throw gone('Upload has expired');
}

interface FileFields {
  key: { key: string; salt: string };
  name: string;
  fileType: string;
  size: number;
  parent: string;
}

/** The complete request's description of the file, checked against the upload's init. */
function fileFields(ctx: ApiContext, upload: UploadRow): FileFields {
  const body = ctx.json();
  const key = v.itemKey(body, true);
  const name = v.itemName(body, true);
  const fileType = v.fileKind(body);
  const size = v.integer(body, 'file_size', 0);
  if (size !== upload.file_size)
    throw badRequest(
      `file_size ${size} does not match the ${upload.file_size} bytes announced at init`,
    );
  const parent = liveFolder(ctx.state.db, upload.user_id, v.parentFolder(body));
  if (parent !== upload.parent_id)
    throw badRequest('parent_folder_id differs from the one given at init');
  return { key, name, fileType, size, parent };
}

const storedSizeMismatch = (stored: number, upload: UploadRow) =>
  badRequest(`Stored object has ${stored} bytes, not the ${upload.file_size} announced at init`);

/** The vault item whose id is the upload's id; the upload is completed. */
function insertFile(ctx: ApiContext, upload: UploadRow, file: FileFields): Record<string, unknown> {
  const now = new Date().toISOString();
  const db = ctx.state.db;
  db.transaction(() => {
    db.prepare(
      `INSERT INTO items (id, user_id, parent_id, is_folder, file_name, file_type, file_size,
         encrypted_file_key, encrypted_file_key_salt, created_at, updated_at)
       VALUES (?, ?, ?, 0, ?, ?, ?, ?, ?, ?, ?)`,
    ).run(
      upload.id,
      upload.user_id,
      file.parent,
      file.name,
      file.fileType,
      file.size,
      file.key.key,
      file.key.salt,
      now,
      now,
    );
    db.prepare("UPDATE uploads SET state = 'completed' WHERE id = ?").run(upload.id);
  })();
  return ctx.form.completeHasFileId ? { ok: true, file_id: upload.id } : { ok: true };
}

/**
 * Stores the finished file as a vault item whose id is the upload's id; `store` puts its bytes
 * under the vault key and answers how many there are. Runs inside the caller's transaction.
 */
function finishFile(
  ctx: ApiContext,
  upload: UploadRow,
  store: (key: string) => number,
): Record<string, unknown> {
  const file = fileFields(ctx, upload);
  const stored = store(vaultKey(upload.id));
  if (stored !== upload.file_size) throw storedSizeMismatch(stored, upload);
  return insertFile(ctx, upload, file);
}

const initSingle: ApiHandler = async (ctx) => {
  const { id, tempKey } = startUpload(ctx, 'single', 1);
  const s3 = ctx.state.s3;
  return ok({
    upload_id: id,
    temp_key: tempKey,
    presigned_url: s3
      ? await s3.presignSinglePut(vaultKey(id))
      : presign(ctx.state, 'PUT', singleObjectKey(id)),
  });
};

const completeSingle: ApiHandler = async (ctx) => {
  const body = ctx.json();
  const uploadId = v.nonEmptyText(body, 'upload_id', 200);
  if (uploadId !== ctx.params.id) throw badRequest('upload_id differs from the upload in the path');
  const upload = callerUpload(ctx, uploadId, v.nonEmptyText(body, 'temp_key', 200), 'single');
  if (upload.state === 'completed') throw conflict('Upload was already completed');
  requireOpen(upload);
  const s3 = ctx.state.s3;
  if (s3) {
    const file = fileFields(ctx, upload);
    const stored = await s3.size(vaultKey(upload.id));
    if (stored === undefined) throw badRequest('Nothing was uploaded to the presigned URL');
    if (stored !== upload.file_size) {
      await s3.delete(vaultKey(upload.id));
      throw storedSizeMismatch(stored, upload);
    }
    return ok(insertFile(ctx, upload, file));
  }
  let answer: Record<string, unknown> = {};
  ctx.state.db.transaction(() => {
    const object = readObject(ctx.state.db, singleObjectKey(upload.id));
    if (!object) throw badRequest('Nothing was uploaded to the presigned URL');
    answer = finishFile(ctx, upload, (key) => {
      if (object.data.length === upload.file_size)
        writeObject(ctx.state.db, key, object.data, object.etag);
      return object.data.length;
    });
    ctx.state.db.prepare('DELETE FROM objects WHERE key = ?').run(singleObjectKey(upload.id));
  })();
  return ok(answer);
};

function partUrls(
  ctx: ApiContext,
  upload: Pick<UploadRow, 'id' | 'storage_upload_id'>,
  numbers: number[],
) {
  const s3 = ctx.state.s3;
  return Promise.all(
    numbers.map(async (n) =>
      renamed(
        {
          part_number: n,
          url: s3
            ? await s3.presignPart(vaultKey(upload.id), upload.storage_upload_id!, n)
            : presign(ctx.state, 'PUT', partObjectKey(upload.id, n)),
        },
        ctx.form.part,
      ),
    ),
  );
}

/** The number of 10 MiB chunks of a plain size; an empty file is one chunk. */
const chunkCount = (plainSize: number) => Math.max(1, Math.ceil(plainSize / chunkSize));

const initMultipart: ApiHandler = async (ctx) => {
  const body = ctx.json();
  const count = v.integer(body, 'part_count', 1, maxParts);
  const size = v.integer(body, 'file_size', 28, maxParts * sealedChunkSize);
  if (size < multipartThreshold) {
    throw badRequest(
      `Field 'file_size' ${size} is below ${multipartThreshold}: upload the file in one request`,
    );
  }
  const plain = size - 28 * count;
  if (plain < 0 || chunkCount(plain) !== count) {
    throw badRequest(
      `Field 'part_count' ${count} is not the chunk count of a sealed size of ${size} bytes`,
    );
  }
  const { id, tempKey } = startUpload(ctx, 'multipart', count);
  let storageUploadId: string | null = null;
  if (ctx.state.s3) {
    storageUploadId = await ctx.state.s3.createMultipart(vaultKey(id));
    ctx.state.db
      .prepare('UPDATE uploads SET storage_upload_id = ? WHERE id = ?')
      .run(storageUploadId, id);
  }
  const numbers = Array.from({ length: count }, (_, i) => i + 1);
  const parts = await partUrls(ctx, { id, storage_upload_id: storageUploadId }, numbers);
  return ok({ upload_id: id, temp_key: tempKey, parts });
};

function storedParts(state: ServiceState, upload: UploadRow) {
  const rows = state.db
    .prepare("SELECT key, size, etag FROM objects WHERE key LIKE ? ESCAPE '\\'")
    .all(`uploads/${upload.id}/parts/%`) as { key: string; size: number; etag: string }[];
  return rows
    .map((r) => ({
      part_number: Number(r.key.slice(r.key.lastIndexOf('/') + 1)),
      etag: r.etag,
      size: r.size,
    }))
    .sort((a, b) => a.part_number - b.part_number);
}

const listParts: ApiHandler = async (ctx) => {
  const uploadId = ctx.query.get('upload_id');
  const tempKey = ctx.query.get('temp_key');
  if (!uploadId || !tempKey) throw badRequest('Query upload_id and temp_key are required');
  const upload = callerUpload(ctx, uploadId, tempKey, 'multipart');
  requireOpen(upload);
  const parts = ctx.state.s3
    ? await ctx.state.s3.listParts(vaultKey(upload.id), upload.storage_upload_id!)
    : storedParts(ctx.state, upload);
  return ok({ parts: parts.map((p) => renamed(p, ctx.form.part)) });
};

const refreshUrls: ApiHandler = async (ctx) => {
  const body = ctx.json();
  const upload = callerUpload(
    ctx,
    v.nonEmptyText(body, 'upload_id', 200),
    v.nonEmptyText(body, 'temp_key', 200),
    'multipart',
  );
  requireOpen(upload);
  const numbers = v.field(body, 'part_numbers');
  if (
    !Array.isArray(numbers) ||
    numbers.length === 0 ||
    !numbers.every((n) => Number.isInteger(n) && n >= 1 && n <= upload.part_count)
  ) {
    throw badRequest(`Field 'part_numbers' must list part numbers from 1 to ${upload.part_count}`);
  }
  return ok({ parts: await partUrls(ctx, upload, [...new Set(numbers as number[])]) });
};

const stripQuotes = (etag: string) => etag.replace(/^"/, '').replace(/"$/, '');

const completeMultipart: ApiHandler = async (ctx) => {
  const body = ctx.json();
  const upload = callerUpload(
    ctx,
    v.nonEmptyText(body, 'upload_id', 200),
    v.nonEmptyText(body, 'temp_key', 200),
    'multipart',
  );
  requireOpen(upload);
  const listed = v.field(body, 'parts');
  if (!Array.isArray(listed))
    throw badRequest("Field 'parts' must be a list of {part_number, etag}");
  if (ctx.state.s3) return ok(await completeOnS3(ctx, upload, listed));
  if (listed.length !== upload.part_count) {
    throw badRequest(
      `Field 'parts' lists ${listed.length} parts; the upload has ${upload.part_count}`,
    );
  }
  let answer: Record<string, unknown> = {};
  ctx.state.db.transaction(() => {
    const stored = new Map(storedParts(ctx.state, upload).map((p) => [p.part_number, p]));
    const partMd5s: Buffer[] = [];
    listed.forEach((entry: unknown, index) => {
      const n = index + 1;
      const part = entry as { part_number?: unknown; etag?: unknown } | null;
      if (part === null || typeof part !== 'object' || part.part_number !== n) {
        throw badRequest(
          `Parts must be listed in ascending order from 1: entry ${n} is not part ${n}`,
        );
      }
      if (typeof part.etag !== 'string' || part.etag === '')
        throw badRequest(`Field 'parts[${index}].etag' is missing`);
      // The page strips the quotes the storage answered the ETag with.
      if (part.etag.includes('"'))
        throw badRequest(`Field 'parts[${index}].etag' must be sent without its double quotes`);
      const have = stored.get(n);
      if (!have) throw badRequest(`Part ${n} was not uploaded`);
      if (part.etag !== stripQuotes(have.etag))
        throw badRequest(`ETag of part ${n} does not match`);
      const want = expectedPartSize(upload.file_size, upload.part_count, n);
      if (have.size !== want)
        throw badRequest(`Part ${n} has ${have.size} bytes; expected ${want}`);
      partMd5s.push(Buffer.from(stripQuotes(have.etag), 'hex'));
    });
    // As S3 names a multipart object: the MD5 of the parts' MD5s and the part count.
    const etag = `"${createHash('md5').update(Buffer.concat(partMd5s)).digest('hex')}-${upload.part_count}"`;
    const parts = Array.from({ length: upload.part_count }, (_, i) =>
      partObjectKey(upload.id, i + 1),
    );
    answer = finishFile(ctx, upload, (key) => assembleObject(ctx.state.db, key, parts, etag));
    ctx.state.db
      .prepare("DELETE FROM objects WHERE key LIKE ? ESCAPE '\\'")
      .run(`uploads/${upload.id}/parts/%`);
  })();
  return ok(answer);
};

/**
 * The S3 back end: the parts go to CompleteMultipartUpload exactly as the page listed them, and
 * the bucket judges their order, ETags and sizes; the joined object must have the announced size.
 */
async function completeOnS3(
  ctx: ApiContext,
  upload: UploadRow,
  listed: unknown[],
): Promise<Record<string, unknown>> {
  const parts = listed.map((entry: unknown, index) => {
    const part = entry as { part_number?: unknown; etag?: unknown } | null;
    if (part === null || typeof part !== 'object' || !Number.isInteger(part.part_number))
      throw badRequest(`Field 'parts[${index}].part_number' must be a part number`);
    if (typeof part.etag !== 'string' || part.etag === '')
      throw badRequest(`Field 'parts[${index}].etag' is missing`);
    if (part.etag.includes('"'))
      throw badRequest(`Field 'parts[${index}].etag' must be sent without its double quotes`);
    return { part_number: part.part_number as number, etag: part.etag };
  });
  const file = fileFields(ctx, upload);
  const s3 = ctx.state.s3!;
  const key = vaultKey(upload.id);
  await s3.completeMultipart(key, upload.storage_upload_id!, parts);
  const stored = (await s3.size(key)) ?? 0;
  if (stored !== upload.file_size) {
    await s3.delete(key);
    throw storedSizeMismatch(stored, upload);
  }
  return insertFile(ctx, upload, file);
}

const abortMultipart: ApiHandler = async (ctx) => {
  const body = ctx.json();
  const upload = callerUpload(
    ctx,
    v.nonEmptyText(body, 'upload_id', 200),
    v.nonEmptyText(body, 'temp_key', 200),
    'multipart',
  );
  if (upload.state === 'completed') throw new HttpError(409, 'Upload was already completed');
  if (ctx.state.s3 && upload.state === 'open') {
    ctx.state.db.prepare("UPDATE uploads SET state = 'aborted' WHERE id = ?").run(upload.id);
    await ctx.state.s3.abortMultipart(vaultKey(upload.id), upload.storage_upload_id!);
    return ok({ ok: true });
  }
  ctx.state.db.transaction(() => {
    ctx.state.db
      .prepare("DELETE FROM objects WHERE key LIKE ? ESCAPE '\\'")
      .run(`uploads/${upload.id}/parts/%`);
    ctx.state.db.prepare("UPDATE uploads SET state = 'aborted' WHERE id = ?").run(upload.id);
  })();
  return ok({ ok: true });
};

export function addUploadRoutes(router: Router<ApiRoute>): void {
  router
    .add('POST', 'vault/uploads', userJson(initSingle))
    .add('POST', 'vault/uploads/multipart/init', userJson(initMultipart))
    .add('POST', 'vault/uploads/multipart/complete', userJson(completeMultipart))
    .add('POST', 'vault/uploads/multipart/abort', userJson(abortMultipart))
    .add('POST', 'vault/uploads/multipart/refresh-urls', userJson(refreshUrls))
    .add('GET', 'vault/uploads/multipart/parts', userPlain(listParts))
    .add('POST', 'vault/uploads/:id/complete', userJson(completeSingle));
}
