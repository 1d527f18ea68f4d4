import 'fake-indexeddb/auto';
import Dexie from 'dexie';
import { describe, expect, it } from 'vitest';
import { bufferToHex, hexToBuffer } from './codecs';
import {
  applyEncryptionMiddleware,
  clearAllTables,
  ENCRYPTION_SETTINGS_TABLE,
  NON_INDEXED_FIELDS,
  openValue,
  SEALED_MEMBER,
  sealValue,
} from './encryption-middleware';
import { decodeSealedValue, encodeSealedValue } from './encryption-middleware-codec';

// Made by the published NaCl-secretbox middleware for Dexie (version 2.0.0) with the key 00..1f
// and the nonce 64..7b, so rows move between it and this middleware.
const KEY = Uint8Array.from({ length: 32 }, (_, i) => i);
const NONCE = Uint8Array.from({ length: 24 }, (_, i) => 100 + i);
const PUBLISHED = {
  row: {
    value: {
      id: 'm1',
      conversationId: 'abababab',
      sender: 'cdcdcdcd',
      content: 'secret words',
      created_at: 16,
      status: 'read',
    },
    sealed:
      '6465666768696a6b6c6d6e6f707172737475767778797a7be437013918c9b1a4766f09f783d9e185799bf0ad18' +
      '8cec8481df0fb654ebcd6e5bd84bc690cf2475ef6860ae28eaabe9ca0e96792d15b7c6867379066561ff5fe3f3' +
      'ca7b76e55d3c67c37f26b8ddf01026e5384ff21e3befdafd7a8660b482e130e4af2b859c0967f3efec43278791' +
      'e4c0f8df57cdaa4ea6770e0ca9867ee75d194bb437',
  },
  rich: {
    value: {
      files: [{ FileId: 'f1', Filename: 'plan ä.txt', originalFolderId: null }],
      nextCursor: null,
      gone: undefined,
      bytes: new Uint8Array([1, 2, 3]),
      n: Number.NaN,
    },
    sealed:
      '6465666768696a6b6c6d6e6f707172737475767778797a7bbd1956cc0408321d9c3891820db3b195799bffa056' +
      'd3bdcb8aa658b671edcf7d77ce1a9dc6c07a398a2e04fd66eea7e9c50ad6226d47f7859b36d4c62e67a511e3bc' +
      '8c7760ef5e366d803f42b4defa0131c2284ff2523de6d5f242de62ad88eb20d4f875d4900920a8f5fc4b14cac7' +
      'a195a78c59d5e916e561020beecf7eaf435a4af829b84f256d62b62ce2b558921e92226f6143ab526f2b504e4c' +
      'fff3d079414793714a531a3e913ada5e4456ebcaa3314a66fffdf143e69993432a9ad89cdec49f719c92052067' +
      '1a5ef12520502fde04ec29aad667b11d09d6096c5b35831c134e54a5339175bf7ab90b03f280f56192a69dc2a4' +
      '8369a37d8c6137844eac2839f63a249d75f47fc4ad',
  },
  keyCheck:
    '0000000000000000000000000000000000000000000000003ff4cf7dbf72bd4b07dd7286863de23f312cd463a2f1' +
    '8e1f6e784123116a8b8fc81650843e964d3f493930af18ebe549f726e92ff71add79fb2c8e7d00b7b65ab5a985e0' +
    'd9ed15be87',
};

describe('sealed form', () => {
  it.each(Object.entries({ row: PUBLISHED.row, rich: PUBLISHED.rich }))(
    'seals the %s value to the same bytes as the published middleware and opens them',
    (_name, { value, sealed }) => {
      expect(bufferToHex(sealValue(KEY, value, NONCE))).toBe(sealed);
      expect(openValue(KEY, hexToBuffer(sealed))).toEqual(value);
    },
  );

  it('makes the same key check value', () => {
    expect(bufferToHex(sealValue(KEY, [1, 2, 3, 4, 5], new Uint8Array(24)))).toBe(
      PUBLISHED.keyCheck,
    );
  });

  it('draws a fresh nonce for every seal', () => {
    const a = sealValue(KEY, { x: 1 });
    const b = sealValue(KEY, { x: 1 });
    expect(bufferToHex(a.subarray(0, 24))).not.toBe(bufferToHex(b.subarray(0, 24)));
    expect(a.length).toBe(24 + 16 + encodeSealedValue({ x: 1 }).length);
  });

  it('refuses to open under another key or after tampering', () => {
    const sealed = sealValue(KEY, { x: 1 });
    expect(() => openValue(new Uint8Array(32), sealed)).toThrow(/could not be opened/);
    sealed[sealed.length - 1] ^= 1;
    expect(() => openValue(KEY, sealed)).toThrow(/could not be opened/);
    expect(() => openValue(KEY, new Uint8Array(10))).toThrow(/malformed/);
  });
});

describe('sealed text', () => {
  const shared = { k: 1 };
  const bytes = new Uint8Array([9, 8, 7, 6]);
  it.each([
    ['plain JSON', { a: 1, b: 'x', c: null, d: true }, '{"a":1,"b":"x","c":null,"d":true}'],
    [
      'an array',
      { e: [1, [2]] },
      '{"e":[1,[2]],"$types":{"e":"arrayNonindexKeys","e.1":"arrayNonindexKeys"}}',
    ],
    ['an array as root', [1, 2], '{"$":[1,2],"$types":{"$":{"":"arrayNonindexKeys"}}}'],
    ['undefined', { u: undefined }, '{"u":0,"$types":{"u":"undef"}}'],
    [
      'a hole',
      // eslint-disable-next-line no-sparse-arrays -- the hole is the case
      { a: [1, , 3] },
      '{"a":[1,0,3],"$types":{"a":"arrayNonindexKeys","a.1":"sparseUndefined"}}',
    ],
    [
      'special numbers',
      { n: Number.NaN, i: Infinity, m: -Infinity },
      '{"n":"NaN","i":"Infinity","m":"-Infinity","$types":{"n":"nan","i":"infinity","m":"negativeInfinity"}}',
    ],
    ['a date', { d: new Date(5) }, '{"d":5,"$types":{"d":"date"}}'],
    [
      'bytes, one view of another',
      { a: bytes.subarray(1, 3), b: bytes },
      '{"a":{"encoded":"CQgHBg==","byteOffset":1,"length":2},"b":{"index":0,"byteOffset":0,"length":4},' +
        '"$types":{"a":"uint8array","b":"uint8array"}}',
    ],
    [
      'a buffer twice',
      { a: bytes.buffer, b: bytes.buffer },
      '{"a":"CQgHBg==","b":"#a","$types":{"a":"arraybuffer","b":"#"}}',
    ],
    [
      'a shared object',
      { s: shared, t: [shared] },
      '{"s":{"k":1},"t":["#s"],"$types":{"t":"arrayNonindexKeys","t.0":"#"}}',
    ],
    [
      'dotted names',
      { 'a.b': [1], '~c': [] },
      '{"a.b":[1],"~c":[],"$types":{"a~1b":"arrayNonindexKeys","~0c":"arrayNonindexKeys"}}',
    ],
    ['an own $types member', { $types: 1 }, '{"$":{"$types":1},"$types":true}'],
  ])('writes %s as the published middleware does and reads it back', (_name, value, text) => {
    expect(encodeSealedValue(value)).toBe(text);
    const back = decodeSealedValue(text);
    expect(encodeSealedValue(back)).toBe(text);
    if (!Number.isNaN((value as { n?: number }).n)) expect(back).toEqual(value);
  });

  it('keeps one object in every place it was shared', () => {
    const back = decodeSealedValue(encodeSealedValue({ s: shared, t: [shared] })) as {
      s: object;
      t: object[];
    };
    expect(back.t[0]).toBe(back.s);
  });

  it.each([
    ['a Blob', new Blob(['x'])],
    ['a Map', new Map()],
    ['a function', () => 1],
    ['a bigint', 1n],
  ])('refuses %s rather than losing it', (_name, value) => {
    expect(() => encodeSealedValue({ value })).toThrow(/Cannot store/);
  });
});

describe('encryption middleware on a database', () => {
  /** The test tables and the settings table, without the middleware: rows as they are stored. */
  function plainDb(name: string) {
    const raw = new Dexie(name);
    raw
      .version(1)
      .stores({ notes: 'id, folder', plain: 'id', [ENCRYPTION_SETTINGS_TABLE]: '++id' });
    return raw;
  }

  function testDb(name: string, key: Uint8Array) {
    const db = new Dexie(name);
    applyEncryptionMiddleware(db, key, { notes: NON_INDEXED_FIELDS }, clearAllTables);
    db.version(1).stores({ notes: 'id, folder', plain: 'id' });
    return db;
  }

  it('refuses a key that is not 32 bytes', () => {
    for (const key of [
      new Uint8Array(16),
      new Uint8Array(33),
      'k'.repeat(32) as unknown as Uint8Array,
    ]) {
      expect(() => testDb('refused', key)).toThrow(/exactly 32 bytes/);
    }
  });

  it('refuses to be applied after versions were declared', () => {
    const db = new Dexie('late');
    db.version(1).stores({ notes: 'id' });
    expect(() => applyEncryptionMiddleware(db, KEY, {}, clearAllTables)).toThrow(
      /before declaring/,
    );
  });

  it('adds its settings table and records the key check', async () => {
    const db = testDb('settings-table', KEY);
    await db.open();
    expect(db.table(ENCRYPTION_SETTINGS_TABLE).schema.primKey.auto).toBe(true);
    const rows = await db.table(ENCRYPTION_SETTINGS_TABLE).toArray();
    expect(rows).toHaveLength(1);
    expect(rows[0].settings).toEqual({ notes: NON_INDEXED_FIELDS });
    expect(bufferToHex(rows[0].keyChangeDetection)).toBe(PUBLISHED.keyCheck);
    db.close();
  });

  it('opens rows sealed by the published middleware, tables not named stay plain', async () => {
    const raw = plainDb('published-rows');
    await raw
      .table('notes')
      .put({ id: 'n1', folder: 'f', [SEALED_MEMBER]: hexToBuffer(PUBLISHED.rich.sealed) });
    await raw.table('plain').put({ id: 'p1', text: 'open' });
    await raw.table(ENCRYPTION_SETTINGS_TABLE).put({
      settings: { notes: NON_INDEXED_FIELDS },
      keyChangeDetection: hexToBuffer(PUBLISHED.keyCheck),
    });
    raw.close();

    const db = testDb('published-rows', KEY);
    expect(await db.table('notes').get('n1')).toEqual({
      id: 'n1',
      folder: 'f',
      ...PUBLISHED.rich.value,
    });
    expect(await db.table('plain').get('p1')).toEqual({ id: 'p1', text: 'open' });
    db.close();
  });

  it('opens rows on every read path and seals them on every write path', async () => {
    const db = testDb('read-paths', KEY);
    const notes = db.table('notes');
    await notes.bulkAdd([
      { id: 'a', folder: 'x', text: 'alpha', n: 1 },
      { id: 'b', folder: 'y', text: 'beta', n: 2 },
      { id: 'c', folder: 'x', text: 'gamma', n: 3 },
    ]);
    const seen: string[] = [];
    await notes.toCollection().each((row: { text: string }) => seen.push(row.text));
    expect(seen).toEqual(['alpha', 'beta', 'gamma']);
    expect((await notes.filter((row) => row.n > 1).toArray()).map((row) => row.text)).toEqual([
      'beta',
      'gamma',
    ]);
    expect(
      (await notes.where('folder').equals('x').reverse().sortBy('n')).map((row) => row.id),
    ).toEqual(['c', 'a']);
    expect((await notes.orderBy('folder').offset(1).limit(1).first())?.text).toBe('gamma');
    expect((await notes.bulkGet(['c', 'missing', 'a'])).map((row) => row?.text)).toEqual([
      'gamma',
      undefined,
      'alpha',
    ]);

    await notes
      .where('folder')
      .equals('x')
      .modify((row: { text: string }) => {
        row.text = row.text.toUpperCase();
      });
    await notes.update('b', { text: 'BETA', extra: [1] });
    expect(await notes.get('b')).toEqual({ id: 'b', folder: 'y', text: 'BETA', n: 2, extra: [1] });
    expect((await notes.toArray()).map((row) => row.text)).toEqual(['ALPHA', 'BETA', 'GAMMA']);
    db.close();

    const raw = new Dexie('read-paths');
    await raw.open();
    for (const row of await raw.table('notes').toArray()) {
      expect(Object.keys(row).sort()).toEqual([SEALED_MEMBER, 'folder', 'id']);
      expect(openValue(KEY, row[SEALED_MEMBER])).toHaveProperty('text');
    }
    raw.close();
  });

  it('seals rows written before the table was put under encryption', async () => {
    const raw = plainDb('late-sealing');
    await raw.table('notes').put({ id: 'n1', folder: 'f', text: 'was plain' });
    raw.close();

    const db = testDb('late-sealing', KEY);
    expect(await db.table('notes').get('n1')).toEqual({ id: 'n1', folder: 'f', text: 'was plain' });
    db.close();
    const check = new Dexie('late-sealing');
    await check.open();
    const stored = await check.table('notes').get('n1');
    expect(Object.keys(stored).sort()).toEqual([SEALED_MEMBER, 'folder', 'id']);
    check.close();
  });
});
