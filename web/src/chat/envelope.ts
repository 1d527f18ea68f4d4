// The envelope of one direct message: the signed kind-14 message, sealed (kind 13) and wrapped
// (kind 1059) once for the receiver and once for the sender's own copy, each layer encrypted
// with NIP-44 v2 under the conversation key of the sender's secret key and the addressee. The
// wrap is signed by the sender's key itself, so the relays see who sends to whom; the content
// stays sealed. Opening checks what the relays cannot: that the message's id is the hash of what
// it says and that the seal was made by the message's author.
import { finalizeEvent, getEventHash, type Event, type EventTemplate } from 'nostr-tools/pure';
import * as nip44 from 'nostr-tools/nip44';
import { getPublicKey } from './keys';

export const DIRECT_MESSAGE_KIND = 14;
export const SEAL_KIND = 13;
export const GIFT_WRAP_KIND = 1059;

/** The largest plaintext NIP-44 v2 seals, in UTF-8 bytes; newer libraries accept more, peers do not. */
export const NIP44_MAX_PLAINTEXT = 65535;

export class MessageTooLongError extends Error {
  constructor(what: string, bytes: number) {
    super(
      `The message is too long to send: its ${what} takes ${bytes} bytes, at most ${NIP44_MAX_PLAINTEXT} fit.`,
    );
    this.name = 'MessageTooLongError';
  }
}

export interface SealedMessage {
  /** The signed message; its id names the message everywhere in the chat. */
  message: Event;
  /** The wrap for the receiver, then the wrap for the sender's own copy. */
  wraps: [Event, Event];
}

/** A message as opened from a wrap, before it is stored. */
export interface OpenedMessage {
  id: string;
  sender: string;
  target: string;
  content: string;
  created_at: number;
}

const utf8 = new TextEncoder();

function seal(plaintext: string, what: string, conversationKey: Uint8Array): string {
  const bytes = utf8.encode(plaintext).length;
  if (bytes > NIP44_MAX_PLAINTEXT) throw new MessageTooLongError(what, bytes);
  return nip44.encrypt(plaintext, conversationKey);
}

/** Builds and signs every event of one message; `now` is the time in Unix seconds. */
export function sealMessage(
  text: string,
  receiver: string,
  secret: Uint8Array,
  now = Math.floor(Date.now() / 1000),
): SealedMessage {
  const sender = getPublicKey(secret);
  const template: EventTemplate = {
    kind: DIRECT_MESSAGE_KIND,
    created_at: now,
    tags: [
      ['p', receiver],
      ['p', sender],
    ],
    content: text,
  };
  const message = finalizeEvent(template, secret);
  const messageJson = JSON.stringify(message);
  const wrapFor = (addressee: string): Event => {
    const key = nip44.getConversationKey(secret, addressee);
    const sealEvent = finalizeEvent(
      { kind: SEAL_KIND, created_at: now, tags: [], content: seal(messageJson, 'message', key) },
      secret,
    );
    return finalizeEvent(
      {
        kind: GIFT_WRAP_KIND,
        created_at: now,
        tags: [['p', addressee]],
        content: seal(JSON.stringify(sealEvent), 'seal', key),
      },
      secret,
    );
  };
  return { message, wraps: [wrapFor(receiver), wrapFor(sender)] };
}

function parseEvent(text: string): Event {
  const value = JSON.parse(text) as Event;
  if (typeof value !== 'object' || value === null) throw new Error('not an event');
  return value;
}

/**
 * Opens a wrap addressed to the owner of `secret`. Null for anything that is not a direct
 * message whose id matches its content and whose seal its own author made. `conversationKey`
 * may hand out keys made earlier for the same counterpart.
 */
export function openWrap(
  wrap: Event,
  secret: Uint8Array,
  conversationKey: (pubkey: string) => Uint8Array = (pubkey) =>
    nip44.getConversationKey(secret, pubkey),
): OpenedMessage | null {
  const own = getPublicKey(secret);
  let message: Event;
  let id: string;
  try {
    const sealEvent = parseEvent(nip44.decrypt(wrap.content, conversationKey(wrap.pubkey)));
    if (typeof sealEvent.pubkey !== 'string') return null;
    message = parseEvent(nip44.decrypt(sealEvent.content, conversationKey(sealEvent.pubkey)));
    // Only the author of a message may seal it: anyone else could put words in their mouth.
    if (message.pubkey !== sealEvent.pubkey) return null;
    // The id is what the chat keys messages by; one that is not the hash of the message would
    // let a sender replace another message's row. A message sent without one gets its hash.
    id = getEventHash(message);
    if (message.id !== undefined && message.id !== id) return null;
  } catch {
    return null;
  }
  if (message.kind !== DIRECT_MESSAGE_KIND || typeof message.content !== 'string') return null;
  let target = message.pubkey;
  if (message.pubkey === own) {
    const other = message.tags.find(
      (t) => t[0] === 'p' && typeof t[1] === 'string' && t[1] !== own,
    );
    target = other?.[1] ?? own;
  }
  return {
    id,
    sender: message.pubkey,
    target,
    content: message.content,
    created_at: message.created_at,
  };
}
