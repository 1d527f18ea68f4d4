// Stored objects of the bucket. SQLite refuses a value above about a billion bytes, and reads a
// value whole, so an object larger than one piece keeps its bytes as pieces in order; a reader
// gets them back whole, or a range of them a piece at a time.
import type { Db } from './db.ts';

const PIECE_SIZE = 16 * 1024 * 1024;

export interface StoredObject {
  data: Buffer;
  etag: string;
}

export function writeObject(
  db: Db,
  key: string,
  data: Buffer,
  etag: string,
  pieceSize = PIECE_SIZE,
): void {
  db.transaction(() => {
    db.prepare('DELETE FROM object_pieces WHERE key = ?').run(key);
    const whole = data.length <= pieceSize;
    db.prepare('INSERT OR REPLACE INTO objects (key, data, size, etag) VALUES (?, ?, ?, ?)').run(
      key,
      whole ? data : Buffer.alloc(0),
      data.length,
      etag,
    );
    if (whole) return;
    const piece = db.prepare('INSERT INTO object_pieces (key, seq, data) VALUES (?, ?, ?)');
    for (let at = 0, seq = 0; at < data.length; at += pieceSize, seq++)
      piece.run(key, seq, data.subarray(at, at + pieceSize));
  })();
}

/**
 * Stores the objects `parts` laid end to end as one object under `key`, inside the database: the
 * parts' bytes become its pieces without passing through memory here, so completing a large
 * upload costs one copy inside SQLite rather than two buffers of the whole file. Answers the
 * object's size; the parts themselves stay until the caller deletes them.
 */
export function assembleObject(
  db: Db,
  key: string,
  parts: readonly string[],
  etag: string,
): number {
  let size = 0;
  db.transaction(() => {
    db.prepare('DELETE FROM object_pieces WHERE key = ?').run(key);
    db.prepare('INSERT OR REPLACE INTO objects (key, data, size, etag) VALUES (?, ?, 0, ?)').run(
      key,
      Buffer.alloc(0),
      etag,
    );
    const row = db.prepare('SELECT length(data) AS held, size FROM objects WHERE key = ?');
    const whole = db.prepare(
      'INSERT INTO object_pieces (key, seq, data) SELECT ?, ?, data FROM objects WHERE key = ?',
    );
    const pieces = db.prepare('SELECT seq FROM object_pieces WHERE key = ? ORDER BY seq');
    const piece = db.prepare(
      'INSERT INTO object_pieces (key, seq, data) SELECT ?, ?, data FROM object_pieces WHERE key = ? AND seq = ?',
    );
    let seq = 0;
    for (const part of parts) {
      const held = row.get(part) as { held: number; size: number } | undefined;
      if (!held) throw new Error(`no stored object ${part}`);
      if (held.held === held.size) {
        whole.run(key, seq++, part);
      } else {
        for (const { seq: from } of pieces.all(part) as { seq: number }[])
          piece.run(key, seq++, part, from);
      }
      size += held.size;
    }
    db.prepare('UPDATE objects SET size = ? WHERE key = ?').run(size, key);
  })();
  return size;
}

/** An object's bytes as it keeps them: one buffer, or its pieces in order (never joined here). */
export function readObjectPieces(
  db: Db,
  key: string,
): { pieces: Buffer[]; size: number; etag: string } | undefined {
  const row = db.prepare('SELECT data, size, etag FROM objects WHERE key = ?').get(key) as
    { data: Buffer; size: number; etag: string } | undefined;
  if (!row) return undefined;
  if (row.data.length === row.size) return { pieces: [row.data], size: row.size, etag: row.etag };
  const pieces = db
    .prepare('SELECT data FROM object_pieces WHERE key = ? ORDER BY seq')
    .all(key) as { data: Buffer }[];
  return { pieces: pieces.map((p) => p.data), size: row.size, etag: row.etag };
}

/** An object's size and ETag, and its bytes [start, end) read one stored piece at a time. */
export interface ObjectReader {
  size: number;
  etag: string;
  range(start: number, end: number): Generator<Buffer>;
}

export function openObject(db: Db, key: string): ObjectReader | undefined {
  // length() of a value does not read the value itself.
  const row = db
    .prepare('SELECT length(data) AS held, size, etag FROM objects WHERE key = ?')
    .get(key) as { held: number; size: number; etag: string } | undefined;
  if (!row) return undefined;
  const layout =
    row.held === row.size
      ? null
      : (db
          .prepare('SELECT seq, length(data) AS n FROM object_pieces WHERE key = ? ORDER BY seq')
          .all(key) as { seq: number; n: number }[]);
  return {
    size: row.size,
    etag: row.etag,
    *range(start, end) {
      if (layout === null) {
        if (end <= start) return;
        const { data } = db.prepare('SELECT data FROM objects WHERE key = ?').get(key) as {
          data: Buffer;
        };
        yield data.subarray(start, end);
        return;
      }
      const piece = db.prepare('SELECT data FROM object_pieces WHERE key = ? AND seq = ?');
      let at = 0;
      for (const { seq, n } of layout) {
        const from = at;
        at += n;
        if (at <= start) continue;
        if (from >= end) break;
        const { data } = piece.get(key, seq) as { data: Buffer };
        yield data.subarray(Math.max(0, start - from), Math.min(n, end - from));
      }
    },
  };
}

export function readObject(db: Db, key: string): StoredObject | undefined {
  const object = readObjectPieces(db, key);
  if (!object) return undefined;
  return {
    data: object.pieces.length === 1 ? object.pieces[0]! : Buffer.concat(object.pieces),
    etag: object.etag,
  };
}

/** Deletes an object and its pieces (they go with their object's row). */
export function deleteObject(db: Db, key: string): void {
  db.prepare('DELETE FROM objects WHERE key = ?').run(key);
}
