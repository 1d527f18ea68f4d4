// Stored objects in the state database. SQLite keeps one value to at most 10^9 bytes, so a file
// larger than a segment is kept in several rows: the key's own row holds the first segment and
// the whole size, `<key>~<n>` the n-th segment after it. Readers get the bytes joined again.
import type Database from 'better-sqlite3';

const SEGMENT = 256 * 1024 * 1024;

const segmentPattern = (key: string) => `${key.replace(/[\\%_]/g, (c) => `\\${c}`)}~%`;

export function deleteObject(db: Database.Database, key: string): void {
  db.prepare('DELETE FROM objects WHERE key = ?').run(key);
  db.prepare("DELETE FROM objects WHERE key LIKE ? ESCAPE '\\'").run(segmentPattern(key));
}

export function putObject(db: Database.Database, key: string, data: Buffer, etag: string, segment = SEGMENT): void {
  db.transaction(() => {
    deleteObject(db, key);
    const insert = db.prepare('INSERT INTO objects (key, data, size, etag) VALUES (?, ?, ?, ?)');
    insert.run(key, data.subarray(0, segment), data.length, etag);
    for (let n = 1; n * segment < data.length; n++) {
      const piece = data.subarray(n * segment, (n + 1) * segment);
      insert.run(`${key}~${n}`, piece, piece.length, etag);
    }
  })();
}

export function getObject(db: Database.Database, key: string): { data: Buffer; etag: string } | undefined {
  const first = db.prepare('SELECT data, size, etag FROM objects WHERE key = ?').get(key) as
    | { data: Buffer; size: number; etag: string }
    | undefined;
  if (!first || first.data.length === first.size) return first;
  const rest = db.prepare("SELECT key, data FROM objects WHERE key LIKE ? ESCAPE '\\'").all(segmentPattern(key)) as { key: string; data: Buffer }[];
  const pieces = [first.data, ...rest.map((r) => ({ n: Number(r.key.slice(key.length + 1)), data: r.data })).sort((a, b) => a.n - b.n).map((r) => r.data)];
  if (pieces.reduce((a, p) => a + p.length, 0) !== first.size) throw new Error(`object ${key} misses a segment`);
  return { data: Buffer.concat(pieces, first.size), etag: first.etag };
}
