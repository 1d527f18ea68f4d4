// A new account's chat key pair: a random secp256k1 secret key with its NIP-19 texts.
import { generateSecretKey, getPublicKey, nip19 } from 'nostr-tools';

export interface ChatIdentity {
  nsec: string;
  npub: string;
}

export function generateChatIdentity(): ChatIdentity {
  const secret = generateSecretKey();
  const identity = { nsec: nip19.nsecEncode(secret), npub: nip19.npubEncode(getPublicKey(secret)) };
  secret.fill(0);
  return identity;
}
