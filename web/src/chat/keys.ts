// The chat identity's key helpers: NIP-19 texts or raw hex in, key bytes or the x-only public
// key out. The file manager needs them too, to name its encrypted cache after the chat key.
import { getPublicKey as publicKeyOf, nip19 } from 'nostr-tools';

export type ParsedKey = Uint8Array | string;

/**
 * "nsec…" gives the secret key bytes, "npub…" the public key as hex, 64 hex digits (either case)
 * their 32 bytes; anything else, or a text that does not decode, gives null.
 */
export function parseKey(text: string): ParsedKey | null {
  try {
    if (text.startsWith('nsec') || text.startsWith('npub')) {
      const decoded = nip19.decode(text);
      if (decoded.type === 'nsec' || decoded.type === 'npub') return decoded.data;
      return null;
    }
    if (/^[0-9a-fA-F]{64}$/.test(text)) {
      const bytes = new Uint8Array(32);
      for (let i = 0; i < 32; i++) bytes[i] = parseInt(text.slice(2 * i, 2 * i + 2), 16);
      return bytes;
    }
  } catch {
    // A malformed NIP-19 text is no key.
  }
  return null;
}

/** The public key of a 32-byte secret key, as 64 lower-case hex characters. */
export function getPublicKey(secret: Uint8Array): string {
  return publicKeyOf(secret);
}
