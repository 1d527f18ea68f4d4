// `nostrService`: the chat's transport. Direct messages go to every relay of `CHAT_RELAYS`
// through one relay pool for the page's life; the account's own messages come back through one
// subscription per page life, are opened (./envelope.ts) and stored in `ChatAppDb`.
// Attachments are uploaded to the blob servers of `BLOSSOM_SERVERS` in their order.
//
// A message counts as sent only when, for the receiver's wrap and for the own copy, at least one
// relay answered OK true: a relay that could not be reached or never answered has not taken it.
//
// A relay may ask who is connected (NIP-42) and keep direct messages for their recipient: the
// pool answers its challenge with the chat key in use, and a publish or subscription refused as
// "auth-required" is tried once more after that answer.
import { SimplePool } from 'nostr-tools/pool';
import {
  finalizeEvent,
  type Event,
  type EventTemplate,
  type VerifiedEvent,
} from 'nostr-tools/pure';
import { nip19 } from 'nostr-tools';
import { storeChatMessage, storeChatMessages } from '../crypto/chat-db';
import { GIFT_WRAP_KIND, sealMessage } from './envelope';
import { Inbox, STRANGER_BOUNDS } from './inbox';
import { getPublicKey } from './keys';
import { uploadToBlossom as uploadToServers } from './blossom';

export const CHAT_RELAYS: readonly string[] = __QVN_CHAT_RELAYS__;
export const BLOSSOM_SERVERS: readonly string[] = __QVN_BLOB_SERVERS__;

const SYNC_LIMIT = 1000;

export type PublishState = 'accepted' | 'refused' | 'timed-out' | 'unreachable';

export interface PublishOutcome {
  relay: string;
  state: PublishState;
  /** The relay's message, or what went wrong on the way. */
  message: string;
}

export interface TransportOptions {
  relays?: readonly string[];
}

/** The outcome of one relay's publish, as the pool settled it. */
export function outcomeOf(relay: string, settled: PromiseSettledResult<string>): PublishOutcome {
  if (settled.status === 'fulfilled') return { relay, state: 'accepted', message: settled.value };
  const reason = settled.reason as unknown;
  const text = reason instanceof Error ? reason.message : String(reason);
  if (text.startsWith('connection failure: ') || text.startsWith('connection skipped')) {
    return { relay, state: 'unreachable', message: text };
  }
  if (text === 'publish timed out') return { relay, state: 'timed-out', message: text };
  return { relay, state: 'refused', message: text };
}

/** Whether a wrap reached the relays: at least one of them stored it. */
export const wrapPublished = (outcomes: readonly PublishOutcome[]) =>
  outcomes.some((o) => o.state === 'accepted');

function receiverHex(key: string): string {
  if (/^[0-9a-fA-F]{64}$/.test(key)) return key.toLowerCase();
  if (key.startsWith('npub')) {
    const decoded = nip19.decode(key);
    if (decoded.type === 'npub') return decoded.data;
  }
  throw new Error('Invalid receiver key');
}

export class NostrTransport {
  readonly relays: readonly string[];
  private readonly pool: SimplePool;
  private sync: { pubkey: string; inbox: Inbox; close: () => void } | null = null;
  /** The key that answers relays' authentication challenges: the one last used to send or sync. */
  private authKey: Uint8Array | null = null;

  constructor(options: TransportOptions = {}) {
    this.relays = options.relays ?? CHAT_RELAYS;
    // The pool waits 3000 ms for a connection and 4400 ms for a relay's OK. A relay that comes
    // back takes up the subscription again.
    this.pool = new SimplePool({ enableReconnect: true });
    // Every relay's challenge is answered as soon as it arrives, before anything is refused.
    this.pool.automaticallyAuth = () => this.signAuth;
  }

  /** Signs a relay's authentication event (kind 22242) with the chat key in use. */
  private readonly signAuth = (template: EventTemplate): Promise<VerifiedEvent> => {
    if (!this.authKey) return Promise.reject(new Error('no chat key to authenticate with'));
    return Promise.resolve(finalizeEvent(template, this.authKey));
  };

  private useKey(secret: Uint8Array): void {
    if (this.authKey && this.authKey.every((b, i) => b === secret[i])) return;
    this.authKey?.fill(0);
    this.authKey = secret.slice();
  }

  /** One wrap to every relay; one outcome per relay, in the relays' order. */
  async publish(wrap: Event): Promise<PublishOutcome[]> {
    const settled = await Promise.allSettled(
      this.pool.publish([...this.relays], wrap, { onauth: this.signAuth }),
    );
    return settled.map((s, i) => outcomeOf(this.relays[i]!, s));
  }

  /** True when sent and stored; false otherwise, with the reason in the console. Never throws. */
  async sendMessage(text: string, receiverKey: string, secret: Uint8Array): Promise<boolean> {
    try {
      const own = getPublicKey(secret);
      this.useKey(secret);
      const receiver = receiverHex(receiverKey);
      const { message, wraps } = sealMessage(text, receiver, secret);
      const [toReceiver, toSelf] = await Promise.all(wraps.map((w) => this.publish(w)));
      for (const outcomes of [toReceiver!, toSelf!]) {
        if (!wrapPublished(outcomes)) {
          throw new Error(
            `no relay accepted the message: ${outcomes.map((o) => `${o.relay} ${o.state} (${o.message})`).join('; ')}`,
          );
        }
      }
      await storeChatMessage(
        {
          id: message.id,
          sender: own,
          target: receiver,
          content: text,
          created_at: message.created_at,
        },
        own,
      );
      return true;
    } catch (error) {
      console.error('Error sending:', error);
      return false;
    }
  }

  /**
   * Starts the subscription for the key's messages, once per page life: a second call for the
   * same key keeps the running one, a call for another key replaces it.
   */
  syncMessages(secret: Uint8Array): void {
    const own = getPublicKey(secret);
    if (this.sync?.pubkey === own) return;
    this.stopSync();
    console.log('Starting Sync for:', own);
    this.useKey(secret);
    const key = secret.slice();
    const inbox = new Inbox(key, (batch) => storeChatMessages(batch, own, STRANGER_BOUNDS));
    const closer = this.pool.subscribe(
      [...this.relays],
      { kinds: [GIFT_WRAP_KIND], '#p': [own], limit: SYNC_LIMIT },
      { onauth: this.signAuth, onevent: (wrap) => inbox.add(wrap) },
    );
    this.sync = {
      pubkey: own,
      inbox,
      close: () => {
        closer.close();
        inbox.close();
        key.fill(0);
        this.authKey?.fill(0);
        this.authKey = null;
      },
    };
  }

  /** Ends the subscription (at sign-out); the next `syncMessages` starts a new one. */
  stopSync(): void {
    this.sync?.close();
    this.sync = null;
  }

  get syncing(): string | null {
    return this.sync?.pubkey ?? null;
  }

  /** Resolves once every message that has arrived so far is stored (tests, benchmarks). */
  async received(): Promise<void> {
    await this.sync?.inbox.idle();
  }

  /** Ends everything (tests). */
  destroy(): void {
    this.stopSync();
    this.pool.destroy();
  }
}

let pageTransport: NostrTransport | null = null;

/** The page's one transport, made on first use. */
export function nostrService(): NostrTransport {
  if (!pageTransport) {
    pageTransport = new NostrTransport();
    // Signing out drops the chat identity: its subscription must not outlive it.
    window.addEventListener('qvn:signed-out', () => pageTransport?.stopSync());
  }
  return pageTransport;
}

export const sendMessage = (text: string, receiverKey: string, secret: Uint8Array) =>
  nostrService().sendMessage(text, receiverKey, secret);

export const syncMessages = (secret: Uint8Array) => nostrService().syncMessages(secret);

/** The attachment's URL, or null after `tell` got every server's reason for refusing it. */
export const uploadToBlossom = (file: Blob, secret: Uint8Array, tell: (reasons: string) => void) =>
  uploadToServers(file, secret, BLOSSOM_SERVERS, tell);
