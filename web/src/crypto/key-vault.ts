// The key vault: the three secrets a signed-in page needs without asking for the password again
// (the master key `FEK`, the sealed chat secret `encrypted_nsec` and the local cache key), kept in
// the IndexedDB database "quorvane_key_vault" across restarts, with an in-memory copy of each.
//
// When IndexedDB cannot be used (private browsing, quota, security settings) the vault switches to
// memory only for the rest of the page's life. Every value is tied to the account it belongs to
// (its e-mail, trimmed and lower-cased): the in-memory copies outlive `clearKeyVault` and a return
// to the sign-in page without a reload, so storing a value of another account drops every copy
// and stored value of the previous one, and a sign-in whose key fails calls `forgetKeyCopies`.
//
// All calls are asynchronous on the page's event loop; Dexie opens the database on first use.

import Dexie, { type Table } from 'dexie';

export interface FekRecord {
  id: 1;
  key?: CryptoKey;
  owner?: string;
}

export interface NsecRecord {
  id: 1;
  encryptedBlob?: string;
  owner?: string;
}

export interface DexieCacheKeyRecord {
  id: 1;
  bytes?: Uint8Array;
  owner?: string;
}

/** Where Dexie finds IndexedDB; the page's own unless a test hands in another. */
export interface IndexedDbDependencies {
  indexedDB: IDBFactory;
  IDBKeyRange: typeof IDBKeyRange;
}

export class KeyVault extends Dexie {
  fek!: Table<FekRecord, number>;
  nsec!: Table<NsecRecord, number>;
  dexieCacheKey!: Table<DexieCacheKeyRecord, number>;

  constructor(dependencies?: IndexedDbDependencies) {
    super('quorvane_key_vault', dependencies);
    this.version(1).stores({ fek: 'id', nsec: 'id' });
    this.version(2).stores({ fek: 'id', nsec: 'id', dexieCacheKey: 'id' });
  }
}

const RECORD_ID = 1;
const MEMORY_ONLY_WARNING =
  'IDB unavailable; falling back to in-memory key storage (incognito / private mode).';

type StoreName = 'fek' | 'nsec' | 'dexieCacheKey';
const STORE_NAMES: readonly StoreName[] = ['fek', 'nsec', 'dexieCacheKey'];

interface Values {
  fek: CryptoKey;
  nsec: string;
  dexieCacheKey: Uint8Array;
}

// The member of each store's record that holds the value.
const VALUE_MEMBER = { fek: 'key', nsec: 'encryptedBlob', dexieCacheKey: 'bytes' } as const;

// One owner for all three copies: they are always the keys of one signed-in account.
interface MemoryCopies {
  owner: string | null;
  fek: CryptoKey | null;
  nsec: string | null;
  dexieCacheKey: Uint8Array | null;
}

let memory: MemoryCopies = { owner: null, fek: null, nsec: null, dexieCacheKey: null };
let memoryOnly = false;
let vault: KeyVault | null = null;
let vaultDependencies: IndexedDbDependencies | undefined;

function sharedVault(): KeyVault {
  vault ??= new KeyVault(vaultDependencies);
  return vault;
}

/** The account an entry belongs to, as the vault compares it. */
export function normalizeOwner(owner: string): string {
  return owner.trim().toLowerCase();
}

function requireOwner(owner: string): string {
  const normalized = typeof owner === 'string' ? normalizeOwner(owner) : '';
  if (!normalized) throw new Error('Key vault: the owner account of a key is required.');
  return normalized;
}

function errorText(error: unknown): string {
  if (error !== null && typeof error === 'object' && 'message' in error) {
    const message = (error as { message: unknown }).message;
    if (typeof message === 'string' && message) return message;
  }
  return String(error);
}

/**
 * True when the error means that IndexedDB cannot be used. Dexie reports a refused open as its
 * own error with the platform's error as `inner`, so the cause is judged as well.
 */
export function isStorageUnavailable(error: unknown): boolean {
  if (meansUnavailable(error)) return true;
  const inner =
    error !== null && typeof error === 'object' && 'inner' in error
      ? (error as { inner: unknown }).inner
      : undefined;
  return inner !== undefined && inner !== null && meansUnavailable(inner);
}

function meansUnavailable(error: unknown): boolean {
  const name =
    error !== null && typeof error === 'object' && 'name' in error
      ? (error as { name: unknown }).name
      : undefined;
  if (name === 'QuotaExceededError' || name === 'InvalidStateError' || name === 'UnknownError') {
    return true;
  }
  const text = errorText(error).toLowerCase();
  return (
    /idbfactory.*open/.test(text) ||
    ['security', 'private', 'denied', 'quota'].some((word) => text.includes(word))
  );
}

function keepCopy<S extends StoreName>(store: S, value: Values[S], owner: string): void {
  if (memory.owner !== owner) {
    memory = { owner, fek: null, nsec: null, dexieCacheKey: null };
  }
  memory[store] = value as MemoryCopies[S];
}

async function save<S extends StoreName>(store: S, value: Values[S], ownerText: string) {
  const owner = requireOwner(ownerText);
  keepCopy(store, value, owner);
  if (memoryOnly) return;
  const db = sharedVault();
  try {
    await db.transaction('rw', [...STORE_NAMES], async () => {
      await db.table(store).put({ id: RECORD_ID, [VALUE_MEMBER[store]]: value, owner });
      // A stored value of another account must not sit beside this account's keys.
      for (const other of STORE_NAMES) {
        if (other === store) continue;
        const record = (await db.table(other).get(RECORD_ID)) as { owner?: string } | undefined;
        if (record && record.owner !== owner) await db.table(other).delete(RECORD_ID);
      }
    });
  } catch (error) {
    if (!isStorageUnavailable(error)) throw error;
    memoryOnly = true;
    if (store === 'fek') console.warn(MEMORY_ONLY_WARNING);
  }
}

// The stored value, or null when there is none or IndexedDB is out of reach.
async function readStored<S extends StoreName>(store: S): Promise<Values[S] | null> {
  if (memoryOnly) return null;
  try {
    const record = (await sharedVault().table(store).get(RECORD_ID)) as
      Record<string, unknown> | undefined;
    const value = record?.[VALUE_MEMBER[store]];
    return value === undefined || value === null ? null : (value as Values[S]);
  } catch (error) {
    if (!isStorageUnavailable(error)) throw error;
    memoryOnly = true;
    return null;
  }
}

async function load<S extends StoreName>(store: S): Promise<Values[S] | null> {
  return (await readStored(store)) ?? (memory[store] as Values[S] | null);
}

export function saveFek(key: CryptoKey, owner: string): Promise<void> {
  return save('fek', key, owner);
}

export function loadFek(): Promise<CryptoKey | null> {
  return load('fek');
}

/**
 * The `FEK` only when the vault holds it for `owner`: the stored record's owner, else the
 * in-memory copy's, must be that account. A key of another account is never answered.
 */
export async function loadFekOf(ownerText: string): Promise<CryptoKey | null> {
  const owner = requireOwner(ownerText);
  if (!memoryOnly) {
    try {
      const record = (await sharedVault().fek.get(RECORD_ID)) as FekRecord | undefined;
      if (record?.key && record.owner === owner) return record.key;
    } catch (error) {
      if (!isStorageUnavailable(error)) throw error;
      memoryOnly = true;
    }
  }
  return memory.owner === owner ? memory.fek : null;
}

export function saveNsec(encryptedNsec: string, owner: string): Promise<void> {
  return save('nsec', encryptedNsec, owner);
}

export function loadNsec(): Promise<string | null> {
  return load('nsec');
}

export function saveDexieCacheKey(bytes: Uint8Array, owner: string): Promise<void> {
  return save('dexieCacheKey', bytes, owner);
}

export function loadDexieCacheKey(): Promise<Uint8Array | null> {
  return load('dexieCacheKey');
}

/**
 * Empties the three stores. The in-memory copies and the memory-only flag stay as they are;
 * a sign-in path that must not reuse them calls `forgetKeyCopies`.
 */
export async function clearKeyVault(): Promise<void> {
  const db = sharedVault();
  await Promise.all(STORE_NAMES.map((store) => db.table(store).clear()));
}

/** Drops the in-memory copies, for example after a key failed to unlock the account's wrap. */
export function forgetKeyCopies(): void {
  memory = { owner: null, fek: null, nsec: null, dexieCacheKey: null };
}

/** True once IndexedDB proved unusable in this page life. */
export function isKeyVaultMemoryOnly(): boolean {
  return memoryOnly;
}

/**
 * Test hook: forget the page life (copies, flag, shared handle) as a reload would, and let the
 * next handle reach IndexedDB through `dependencies` when given.
 */
export function TEST_resetKeyVault(dependencies?: IndexedDbDependencies): void {
  vault?.close();
  vault = null;
  vaultDependencies = dependencies;
  memoryOnly = false;
  forgetKeyCopies();
}
