// What arrives through the subscription, on its way into `ChatAppDb`. Anyone may send gift wraps to
// the account's key, and a relay answers a new subscription with up to a thousand stored ones at
// once, so arrivals are queued and handled in slices: the wraps of a slice are opened within a
// short time budget, after which the page gets its turn, and each slice is stored in one
// transaction (one redraw of the lists instead of one per message). What strangers send is kept
// within bounds (see `StrangerBounds`).
import type { Event } from 'nostr-tools/pure';
import * as nip44 from 'nostr-tools/nip44';
import type { IncomingChatMessage, StrangerBounds } from '../crypto/chat-db';
import { openWrap } from './envelope';

/** Per stranger and over all strangers: enough for anyone who writes first, not for a flood. */
export const STRANGER_BOUNDS: StrangerBounds = { perSender: 100, total: 500 };

/** The most messages stored in one transaction. */
const BATCH_MAX = 50;
/** How long one slice may open wraps before the page gets its turn, in milliseconds. */
const SLICE_MS = 12;
/** Conversation keys kept per inbox: each costs an elliptic-curve multiplication to make. */
const KEY_CACHE_MAX = 512;

export type StoreBatch = (messages: IncomingChatMessage[]) => Promise<void>;

/**
 * Lets the page handle its input, timers and rendering before the next slice. A timer rather than
 * a posted message: engines run posted messages ahead of timers, which would starve the page's own.
 */
const nextTask = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

export class Inbox {
  private readonly queue: Event[] = [];
  private draining: Promise<void> | null = null;
  private readonly keys = new Map<string, Uint8Array>();
  private closed = false;

  constructor(
    private readonly secret: Uint8Array,
    private readonly store: StoreBatch,
  ) {}

  /** Takes one arrived wrap; it is stored with the others of its slice. */
  add(wrap: Event): void {
    if (this.closed) return;
    this.queue.push(wrap);
    this.draining ??= this.drain().finally(() => (this.draining = null));
  }

  /** Resolves once everything taken so far has been handled. */
  async idle(): Promise<void> {
    while (this.draining) await this.draining;
  }

  /** Drops what is still queued and forgets the keys. */
  close(): void {
    this.closed = true;
    this.queue.length = 0;
    for (const key of this.keys.values()) key.fill(0);
    this.keys.clear();
  }

  private conversationKey = (pubkey: string): Uint8Array => {
    let key = this.keys.get(pubkey);
    if (!key) {
      if (this.keys.size >= KEY_CACHE_MAX) this.keys.clear();
      key = nip44.getConversationKey(this.secret, pubkey);
      this.keys.set(pubkey, key);
    }
    return key;
  };

  private async drain(): Promise<void> {
    // Arrivals of the same moment come in one batch.
    await nextTask();
    while (this.queue.length > 0 && !this.closed) {
      const batch: IncomingChatMessage[] = [];
      let sliceStart = performance.now();
      while (this.queue.length > 0 && batch.length < BATCH_MAX && !this.closed) {
        const opened = openWrap(this.queue.shift()!, this.secret, this.conversationKey);
        if (opened) batch.push(opened);
        if (performance.now() - sliceStart > SLICE_MS) {
          await nextTask();
          sliceStart = performance.now();
        }
      }
      if (batch.length === 0 || this.closed) continue;
      try {
        await this.store(batch);
      } catch {
        // A batch that cannot be stored is dropped, as a wrap that cannot be opened.
      }
      await nextTask();
    }
  }
}
