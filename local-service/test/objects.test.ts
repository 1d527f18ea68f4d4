// Stored objects larger than one SQLite value are kept in pieces and read back whole.
import { randomBytes } from 'node:crypto';
import { expect, it } from 'vitest';
import { openDb } from '../src/store/db.ts';
import { assembleObject, deleteObject, readObject, writeObject } from '../src/store/objects.ts';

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
  expect(
    (
      db.prepare("SELECT COUNT(*) AS n FROM object_pieces WHERE key = 'vault/a'").get() as {
        n: number;
      }
    ).n,
  ).toBe(0);
  expect(readObject(db, 'vault/ab')!.data.length).toBe(200);
});

it('parts assembled into one object read back whole and in order, also parts kept in pieces', () => {
  const db = openDb(':memory:');
  const parts = [randomBytes(100), randomBytes(150), randomBytes(7)];
  writeObject(db, 'uploads/u/parts/1', parts[0]!, '"1"', 64);
  writeObject(db, 'uploads/u/parts/2', parts[1]!, '"2"', 1000);
  writeObject(db, 'uploads/u/parts/3', parts[2]!, '"3"', 64);
  const size = assembleObject(
    db,
    'vault/u',
    ['uploads/u/parts/1', 'uploads/u/parts/2', 'uploads/u/parts/3'],
    '"whole-3"',
  );
  expect(size).toBe(257);
  const whole = readObject(db, 'vault/u')!;
  expect(whole.etag).toBe('"whole-3"');
  expect(whole.data.equals(Buffer.concat(parts))).toBe(true);
  // The parts stay until the caller deletes them, and deleting them leaves the whole intact.
  expect(readObject(db, 'uploads/u/parts/2')!.data.equals(parts[1]!)).toBe(true);
  for (const n of [1, 2, 3]) deleteObject(db, `uploads/u/parts/${n}`);
  expect(readObject(db, 'vault/u')!.data.equals(Buffer.concat(parts))).toBe(true);
  expect(() => assembleObject(db, 'vault/v', ['uploads/u/parts/9'], '"x"')).toThrow(
    'no stored object uploads/u/parts/9',
  );
  expect(readObject(db, 'vault/v')).toBeUndefined();
});
