// Stored objects of the bucket. SQLite refuses a value above about a billion bytes, so an object
// larger than one piece keeps its bytes as pieces in order; a reader gets them back whole.
import type { Db } from './db.ts';

const PIECE_SIZE = 256 * 1024 * 1024;

export interface StoredObject {
  data: Buffer;
  etag: string;
}

export function writeObject(db: Db, key: string, data: Buffer, etag: string, pieceSize = PIECE_SIZE): void {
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
    for (let at = 0, seq = 0; at < data.length; at += pieceSize, seq++) piece.run(key, seq, data.subarray(at, at + pieceSize));
  })();
}

export function readObject(db: Db, key: string): StoredObject | undefined {
  const row = db.prepare('SELECT data, size, etag FROM objects WHERE key = ?').get(key) as
    | { data: Buffer; size: number; etag: string }
    | undefined;
  if (!row || row.data.length === row.size) return row;
  const pieces = db.prepare('SELECT data FROM object_pieces WHERE key = ? ORDER BY seq').all(key) as { data: Buffer }[];
  return { data: Buffer.concat(pieces.map((p) => p.data)), etag: row.etag };
}

/** Deletes an object and its pieces (they go with their object's row). */
export function deleteObject(db: Db, key: string): void {
  db.prepare('DELETE FROM objects WHERE key = ?').run(key);
}
