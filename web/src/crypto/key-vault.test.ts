import 'fake-indexeddb/auto';
import { IDBKeyRange as FakeKeyRange } from 'fake-indexeddb';
import Dexie from 'dexie';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  clearKeyVault,
  forgetKeyCopies,
  isKeyVaultMemoryOnly,
  isStorageUnavailable,
  KeyVault,
  loadDexieCacheKey,
  loadFek,
  loadNsec,
  saveDexieCacheKey,
  saveFek,
  saveNsec,
  TEST_resetKeyVault,
} from './key-vault';

const WARNING =
  'IDB unavailable; falling back to in-memory key storage (incognito / private mode).';

async function newFek(): Promise<CryptoKey> {
  return crypto.subtle.generateKey({ name: 'AES-GCM', length: 256 }, true, ['encrypt', 'decrypt']);
}

async function rawBytes(key: CryptoKey | null): Promise<number[]> {
  if (!key) throw new Error('no key');
  return [...new Uint8Array(await crypto.subtle.exportKey('raw', key))];
}

// The page is reloaded: the module's copies and flag are gone, IndexedDB keeps its contents.
function reload(): void {
  TEST_resetKeyVault();
}

// An IndexedDB that refuses every open, as private browsing does, counting the attempts.
function refusingIndexedDb(error: () => Error) {
  const calls = { open: 0 };
  const factory = {
    open: () => {
      calls.open++;
      throw error();
    },
    deleteDatabase: () => {
      throw error();
    },
    cmp: (a: unknown, b: unknown) => indexedDB.cmp(a, b),
    databases: async () => [],
  } as unknown as IDBFactory;
  return { calls, dependencies: { indexedDB: factory, IDBKeyRange: FakeKeyRange } };
}

const privateMode = () =>
  new DOMException(
    'A mutation operation was attempted on a database that did not allow mutations.',
    'InvalidStateError',
  );

beforeEach(async () => {
  TEST_resetKeyVault();
  await Dexie.delete('quorvane_key_vault');
});

afterEach(() => {
  vi.restoreAllMocks();
  TEST_resetKeyVault();
});

describe('key vault storage', () => {
  it('answers null for every value on a fresh device', async () => {
    expect(await loadFek()).toBeNull();
    expect(await loadNsec()).toBeNull();
    expect(await loadDexieCacheKey()).toBeNull();
  });

  it('declares versions 1 and 2 with one store per value', () => {
    const db = new KeyVault();
    expect(db.verno).toBe(2);
    expect(db.tables.map((t) => t.name).sort()).toEqual(['dexieCacheKey', 'fek', 'nsec']);
    expect(db.tables.every((t) => t.schema.primKey.keyPath === 'id')).toBe(true);
  });

  it('serves stored values after a reload, the key as a usable key object', async () => {
    const fek = await newFek();
    const cacheKey = crypto.getRandomValues(new Uint8Array(32));
    await saveFek(fek, 'alice@example.com');
    await saveNsec('sealed-nsec', 'alice@example.com');
    await saveDexieCacheKey(cacheKey, 'alice@example.com');
    reload();

    const loaded = await loadFek();
    expect(loaded).toBeInstanceOf(CryptoKey);
    expect(loaded?.algorithm).toMatchObject({ name: 'AES-GCM', length: 256 });
    expect(loaded?.extractable).toBe(true);
    expect(await rawBytes(loaded)).toEqual(await rawBytes(fek));
    expect(await loadNsec()).toBe('sealed-nsec');
    expect([...((await loadDexieCacheKey()) ?? [])]).toEqual([...cacheKey]);
  });

  it('serves stored values to a new instance of the module', async () => {
    await saveNsec('sealed-nsec', 'alice@example.com');
    vi.resetModules();
    const fresh = await import('./key-vault');
    try {
      expect(await fresh.loadNsec()).toBe('sealed-nsec');
      expect(await fresh.loadFek()).toBeNull();
    } finally {
      fresh.TEST_resetKeyVault();
    }
  });

  it('stores each value as the one record of its store, with its owner', async () => {
    await saveNsec('first', 'Alice@Example.com ');
    await saveNsec('second', 'alice@example.com');
    const db = new KeyVault();
    expect(await db.nsec.toArray()).toEqual([
      { id: 1, encryptedBlob: 'second', owner: 'alice@example.com' },
    ]);
    db.close();
  });

  it('counts a record without its value as absent and falls back to the copy', async () => {
    const fek = await newFek();
    await saveFek(fek, 'alice@example.com');
    await saveNsec('sealed-nsec', 'alice@example.com');
    const db = new KeyVault();
    await db.fek.put({ id: 1 });
    await db.nsec.put({ id: 1, owner: 'alice@example.com' });
    db.close();

    expect(await loadFek()).toBe(fek);
    expect(await loadNsec()).toBe('sealed-nsec');
    reload();
    expect(await loadFek()).toBeNull();
    expect(await loadNsec()).toBeNull();
  });

  it('keeps the copies of this page life through clearKeyVault, not through a reload', async () => {
    const fek = await newFek();
    await saveFek(fek, 'alice@example.com');
    await saveDexieCacheKey(new Uint8Array(32).fill(7), 'alice@example.com');
    await clearKeyVault();

    const db = new KeyVault();
    expect(await db.fek.count()).toBe(0);
    expect(await db.dexieCacheKey.count()).toBe(0);
    db.close();
    expect(await loadFek()).toBe(fek);
    expect((await loadDexieCacheKey())?.[0]).toBe(7);

    reload();
    expect(await loadFek()).toBeNull();
    expect(await loadDexieCacheKey()).toBeNull();
  });

  it('lets the last completed write win', async () => {
    await Promise.all([saveNsec('one', 'a@x.org'), saveNsec('two', 'a@x.org')]);
    reload();
    expect(await loadNsec()).toBe('two');
  });
});

describe('key vault without IndexedDB', () => {
  it('warns once, serves the copies and makes no further IndexedDB call', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { calls, dependencies } = refusingIndexedDb(privateMode);
    TEST_resetKeyVault(dependencies);
    const fek = await newFek();

    await saveFek(fek, 'alice@example.com');
    expect(warn).toHaveBeenCalledTimes(1);
    expect(warn).toHaveBeenCalledWith(WARNING);
    expect(isKeyVaultMemoryOnly()).toBe(true);
    const opensAfterFirstSave = calls.open;

    await saveFek(fek, 'alice@example.com');
    await saveNsec('sealed-nsec', 'alice@example.com');
    await saveDexieCacheKey(new Uint8Array(32), 'alice@example.com');
    expect(await loadFek()).toBe(fek);
    expect(await loadNsec()).toBe('sealed-nsec');
    expect(await loadDexieCacheKey()).toHaveLength(32);
    expect(calls.open).toBe(opensAfterFirstSave);
    expect(warn).toHaveBeenCalledTimes(1);
  });

  it('switches silently when a load or another save finds IndexedDB refusing', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { dependencies } = refusingIndexedDb(
      () => new DOMException('Quota exceeded', 'QuotaExceededError'),
    );
    TEST_resetKeyVault(dependencies);
    await saveNsec('sealed-nsec', 'alice@example.com');
    expect(isKeyVaultMemoryOnly()).toBe(true);
    expect(await loadNsec()).toBe('sealed-nsec');
    expect(warn).not.toHaveBeenCalled();

    TEST_resetKeyVault(dependencies);
    expect(await loadFek()).toBeNull();
    expect(isKeyVaultMemoryOnly()).toBe(true);
  });

  it('passes other storage errors to the caller', async () => {
    const { dependencies } = refusingIndexedDb(() => new TypeError('broken factory'));
    TEST_resetKeyVault(dependencies);
    await expect(saveFek(await newFek(), 'alice@example.com')).rejects.toThrow(/broken factory/);
    expect(isKeyVaultMemoryOnly()).toBe(false);
  });

  it.each([
    [{ name: 'QuotaExceededError', message: '' }, true],
    [{ name: 'InvalidStateError', message: '' }, true],
    [{ name: 'UnknownError', message: '' }, true],
    [new Error('Failed to execute open on IDBFactory'), false],
    [new Error('idbfactory.OPEN refused'), true],
    [new Error('The operation is insecure (Security settings)'), true],
    [new Error('Private browsing'), true],
    [new Error('Access denied'), true],
    [new Error('QUOTA reached'), true],
    ['open IDBFactory: no', false],
    ['IDBFactory.open: no', true],
    [
      { name: 'DatabaseClosedError', message: 'closed', inner: { name: 'InvalidStateError' } },
      true,
    ],
    [new Error('open failed on IDBFactory'), false],
    [new Error('ConstraintError'), false],
    [null, false],
  ])('judges %o as unavailable: %s', (error, expected) => {
    expect(isStorageUnavailable(error)).toBe(expected);
  });
});

describe('key ownership', () => {
  it('drops the copies the last account left in memory when the next one stores its key', async () => {
    const aliceFek = await newFek();
    await saveFek(aliceFek, 'alice@example.com');
    await saveNsec('alice-nsec', 'alice@example.com');
    await saveDexieCacheKey(new Uint8Array(32).fill(1), 'alice@example.com');
    // Back on the sign-in page without a reload: the stored vault is emptied, the copies stay.
    await clearKeyVault();
    expect(await loadFek()).toBe(aliceFek);

    const bobFek = await newFek();
    await saveFek(bobFek, 'bob@example.com');

    expect(await rawBytes(await loadFek())).toEqual(await rawBytes(bobFek));
    expect(await loadNsec()).toBeNull();
    expect(await loadDexieCacheKey()).toBeNull();
  });

  it("drops another account's stored values when a value is stored", async () => {
    await saveFek(await newFek(), 'alice@example.com');
    await saveNsec('alice-nsec', 'alice@example.com');
    await saveDexieCacheKey(new Uint8Array(32), 'alice@example.com');
    await saveNsec('bob-nsec', 'bob@example.com');
    reload();

    expect(await loadNsec()).toBe('bob-nsec');
    expect(await loadFek()).toBeNull();
    expect(await loadDexieCacheKey()).toBeNull();
  });

  it('keeps the values of the same account side by side', async () => {
    const fek = await newFek();
    await saveDexieCacheKey(new Uint8Array(32).fill(3), 'alice@example.com');
    await saveFek(fek, 'Alice@Example.com');
    await saveNsec('nsec', 'alice@example.com');
    reload();
    expect(await loadFek()).not.toBeNull();
    expect((await loadDexieCacheKey())?.[0]).toBe(3);
    expect(await loadNsec()).toBe('nsec');
  });

  it('forgets the copies after a failed unlock', async () => {
    await saveFek(await newFek(), 'alice@example.com');
    await clearKeyVault();
    forgetKeyCopies();
    expect(await loadFek()).toBeNull();
  });

  it('ties the copies to their account in memory-only mode as well', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    TEST_resetKeyVault(refusingIndexedDb(privateMode).dependencies);
    await saveFek(await newFek(), 'alice@example.com');
    await saveNsec('alice-nsec', 'alice@example.com');
    await saveFek(await newFek(), 'bob@example.com');
    expect(await loadNsec()).toBeNull();
    expect(await loadFek()).not.toBeNull();
  });

  it('refuses a save that names no account, before touching anything', async () => {
    await expect(saveFek(await newFek(), '  ')).rejects.toThrow(/owner/);
    expect(await loadFek()).toBeNull();
  });
});
