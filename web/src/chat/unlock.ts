// Opening the chat identity on this device: the master key, the sealed chat secret and the cache
// key from the key vault; the secret opened under the master key; the encrypted local database
// opened for the identity. A device that lacks one of the three keys must sign in again.
import { openChatDb } from '../crypto/chat-db';
import { loadDexieCacheKey, loadFek, loadNsec } from '../crypto/key-vault';
import { decryptString } from '../crypto/sealed';
import { getPublicKey, parseKey } from './keys';

export type Unlocked = { secret: Uint8Array; publicKey: string };

/** The identity, or "signin" when the vault is incomplete; throws when a step fails. */
export async function unlockChat(): Promise<Unlocked | 'signin'> {
  const [fek, nsec, cacheKey] = await Promise.all([loadFek(), loadNsec(), loadDexieCacheKey()]);
  if (!fek || !nsec || !cacheKey) return 'signin';
  const secret = parseKey(await decryptString(nsec, fek));
  if (!(secret instanceof Uint8Array)) throw new Error('The stored chat key is not a secret key.');
  const publicKey = getPublicKey(secret);
  await openChatDb(publicKey, cacheKey);
  return { secret, publicKey };
}
