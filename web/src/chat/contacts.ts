// Contacts of the chat page: the display name, the relative time of the list, a contact added
// from the lookup by e-mail.
import { formatDistanceToNow } from 'date-fns';
import { nip19 } from 'nostr-tools';
import type { ChatAppDb, ChatContact } from '../crypto/chat-db';
import { parseKey } from './keys';

type Texts = { user_prefix: string; unknown_user: string };

export function displayName(
  contact: (Pick<ChatContact, 'contactPubkey'> & Partial<ChatContact>) | null | undefined,
  texts: Texts,
): string {
  if (!contact) return texts.unknown_user;
  if (contact.email) return contact.email;
  if (contact.name && contact.name !== contact.contactPubkey) return contact.name;
  try {
    return nip19.npubEncode(contact.contactPubkey);
  } catch {
    return texts.user_prefix + contact.contactPubkey.slice(0, 6);
  }
}

/** "5 minutes", "about 1 hour": the time since `unixSeconds`, in English, without suffix. */
export const sinceText = (unixSeconds: number) => formatDistanceToNow(unixSeconds * 1000);

/** The hex key of a lookup answer: its npub, else its public_key; null when it holds neither. */
export function keyOfLookup(answer: { npub?: unknown; public_key?: unknown }): string | null {
  if (typeof answer.npub === 'string' && answer.npub !== '') {
    const decoded = parseKey(answer.npub);
    if (typeof decoded === 'string') return decoded;
    throw new Error('The answer carries no valid npub.');
  }
  if (typeof answer.public_key === 'string' && /^[0-9a-fA-F]{64}$/.test(answer.public_key))
    return answer.public_key.toLowerCase();
  return null;
}

/**
 * Puts the contact found by e-mail. A contact the device already has keeps its conversation's
 * preview: adding it again only renames it and marks it active now.
 */
export async function putContactByEmail(
  db: ChatAppDb,
  key: string,
  email: string,
  now = Math.floor(Date.now() / 1000),
): Promise<void> {
  await db.transaction('rw', db.contacts, async () => {
    const stored = await db.contacts.get(key);
    const contact: ChatContact = { contactPubkey: key, email, name: email, lastActive: now };
    if (stored?.lastMessagePreview !== undefined)
      contact.lastMessagePreview = stored.lastMessagePreview;
    await db.contacts.put(contact);
  });
}
