// The last steps every way in shares: the master key into the key vault (tied to the account),
// the account's sharing key pair ensured, the signed-in marker written.
import { saveFek } from '../crypto/key-vault';
import { ensureX25519Keypair } from '../crypto/share-keys';

/**
 * Stores the `FEK` and then ensures the sharing key pair. The account is signed in already, so
 * a failure of the key pair is logged and left for the next sign-in or share to retry: turning it
 * into a failed sign-in would empty the device's storage for nothing.
 */
export async function storeFekAndEnsureKeypair(fek: CryptoKey, owner: string): Promise<void> {
  await saveFek(fek, owner);
  try {
    await ensureX25519Keypair();
  } catch (error) {
    console.error('x25519 key pair not ensured:', error);
  }
}
