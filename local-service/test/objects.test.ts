// Stored objects larger than one SQLite value are kept in segments and read back whole.
import { randomBytes } from 'node:crypto';
import { expect, it } from 'vitest';
import { openDb } from '../src/store/db.ts';
import { deleteObject, getObject, putObject } from '../src/storage/objects.ts';

it.each([
  ['within one segment', 100],
  ['exactly two segments', 128],
  ['two segments and a bit', 129],
])('an object %s reads back whole and goes whole', (_name, size) => {
  const db = openDb(':memory:');
  const data = randomBytes(size);
  putObject(db, 'vault/a', data, '"e"', 64);
  putObject(db, 'vault/ab', randomBytes(200), '"f"', 64);
  expect(getObject(db, 'vault/a')).toMatchObject({ data, etag: '"e"' });
  deleteObject(db, 'vault/a');
  expect(getObject(db, 'vault/a')).toBeUndefined();
  expect(getObject(db, 'vault/ab')!.data.length).toBe(200);
  expect((db.prepare('SELECT COUNT(*) AS n FROM objects').get() as { n: number }).n).toBe(4);
});
