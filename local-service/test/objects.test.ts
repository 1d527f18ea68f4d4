// Stored objects larger than one SQLite value are kept in pieces and read back whole.
import { randomBytes } from 'node:crypto';
import { expect, it } from 'vitest';
import { openDb } from '../src/store/db.ts';
import { deleteObject, readObject, writeObject } from '../src/store/objects.ts';

it.each([
  ['within one piece', 64],
  ['exactly two pieces', 128],
  ['two pieces and a bit', 129],
])('an object %s reads back whole and goes whole', (_name, size) => {
  const db = openDb(':memory:');
  const data = randomBytes(size);
  writeObject(db, 'vault/a', data, '"e"', 64);
  // A neighbour whose key starts with the same text keeps its own bytes.
  writeObject(db, 'vault/ab', randomBytes(200), '"f"', 64);
  expect(readObject(db, 'vault/a')).toMatchObject({ data, etag: '"e"' });
  deleteObject(db, 'vault/a');
  expect(readObject(db, 'vault/a')).toBeUndefined();
  expect((db.prepare("SELECT COUNT(*) AS n FROM object_pieces WHERE key = 'vault/a'").get() as { n: number }).n).toBe(0);
  expect(readObject(db, 'vault/ab')!.data.length).toBe(200);
});
