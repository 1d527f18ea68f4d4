// The key-vault reads that other modules load on demand (`await import('./key-vault-access')`),
// so that pages which never need a key do not load the vault and Dexie with it.

export { loadDexieCacheKey, loadFek } from './key-vault';
