// One local nostr relay on a loopback WebSocket: EVENT with its OK answer, REQ with the stored
// events that match and EOSE, then live delivery until CLOSE. It keeps the events of the kinds
// the chat sends in memory. Its mode, switched from the control port, makes it the relay a test
// needs: "accept" stores and answers OK true, "refuse" answers OK false, "silent" answers
// nothing (the client's publish times out), "down" drops every connection at once, as an
// unreachable relay would, and "auth" asks each connection to authenticate (NIP-42) and then
// takes events only from an authenticated client and serves gift wraps only to their recipient,
// as a relay that keeps direct messages private does.
import { randomBytes } from 'node:crypto';
import type { WebSocket } from 'ws';
import { verifyEvent, type Event } from 'nostr-tools/pure';
import { matchFilters, type Filter } from 'nostr-tools/filter';
import { RelayFront, type FrontOptions } from './relay-front.ts';

export const relayModes = ['accept', 'refuse', 'silent', 'down', 'auth'] as const;
export type RelayMode = (typeof relayModes)[number];

/** The kinds the chat publishes: gift wraps of direct messages. */
const storedKinds = new Set([1059]);
/** NIP-42: an authentication event older or newer than this is refused. */
const authWindowS = 600;

interface Client {
  socket: WebSocket;
  subscriptions: Map<string, Filter[]>;
  /** The challenge this connection was sent, once it was sent one. */
  challenge: string | null;
  /** The key the client authenticated as. */
  pubkey: string | null;
}

/** What the service and its control port use of a relay, whichever implementation it is. */
export interface ChatRelay {
  readonly url: string;
  readonly mode: RelayMode;
  readonly events: Event[];
  readonly authenticated: string[];
  readonly subscriptions: number;
  listen(): Promise<number>;
  setMode(mode: RelayMode): void;
  reset(): void;
  close(): Promise<void>;
}

/** The relays the stand-in can run: its own, or @nostr-relay/core. */
export const relayImplementations = ['local', 'nostr-relay-core'] as const;
export type RelayImplementation = (typeof relayImplementations)[number];

export type RelayOptions = FrontOptions;

export class LocalRelay implements ChatRelay {
  mode: RelayMode = 'accept';
  readonly events: Event[] = [];
  /** Every key a client authenticated as, in order. */
  readonly authenticated: string[] = [];
  private readonly clients = new Set<Client>();
  private readonly front: RelayFront;

  constructor(options: RelayOptions) {
    this.front = new RelayFront(
      options,
      () => this.mode === 'down',
      (ws) => this.serve(ws),
    );
  }

  /** Open subscriptions over every connection. */
  get subscriptions(): number {
    let count = 0;
    for (const client of this.clients) count += client.subscriptions.size;
    return count;
  }

  get port(): number {
    return this.front.port;
  }

  get url(): string {
    return this.front.url;
  }

  listen(): Promise<number> {
    return this.front.listen();
  }

  setMode(mode: RelayMode): void {
    this.mode = mode;
    if (mode === 'down') this.front.dropAll();
    if (mode === 'auth') for (const client of this.clients) this.challenge(client);
  }

  reset(): void {
    this.setMode('accept');
    this.events.length = 0;
    this.authenticated.length = 0;
  }

  close(): Promise<void> {
    return this.front.close();
  }

  private serve(socket: WebSocket): void {
    const client: Client = { socket, subscriptions: new Map(), challenge: null, pubkey: null };
    this.clients.add(client);
    if (this.mode === 'auth') this.challenge(client);
    socket.on('close', () => this.clients.delete(client));
    socket.on('error', () => socket.terminate());
    socket.on('message', (data) => {
      let message: unknown;
      try {
        message = JSON.parse(data.toString());
      } catch {
        this.send(client, ['NOTICE', 'error: not JSON']);
        return;
      }
      if (!Array.isArray(message) || typeof message[0] !== 'string') {
        this.send(client, ['NOTICE', 'error: not a relay message']);
        return;
      }
      if (this.mode === 'down') return;
      if (message[0] === 'EVENT') this.receive(client, message[1]);
      else if (message[0] === 'AUTH') this.authenticate(client, message[1]);
      else if (message[0] === 'REQ') this.subscribe(client, message);
      else if (message[0] === 'CLOSE' && typeof message[1] === 'string')
        client.subscriptions.delete(message[1]);
      else this.send(client, ['NOTICE', `error: unknown message ${String(message[0])}`]);
    });
  }

  private receive(client: Client, event: unknown): void {
    const id = typeof (event as Event | undefined)?.id === 'string' ? (event as Event).id : '';
    if (this.mode === 'silent') return;
    if (this.mode === 'refuse') {
      this.send(client, ['OK', id, false, 'blocked: this relay refuses every event']);
      return;
    }
    if (this.mode === 'auth' && !client.pubkey) {
      this.challenge(client);
      this.send(client, ['OK', id, false, 'auth-required: authenticate to publish here']);
      return;
    }
    if (!isEventShape(event) || !verifyEvent(event)) {
      this.send(client, ['OK', id, false, 'invalid: bad id or signature']);
      return;
    }
    if (!storedKinds.has(event.kind)) {
      this.send(client, ['OK', id, false, `blocked: kind ${event.kind} is not kept here`]);
      return;
    }
    if (!this.events.some((e) => e.id === event.id)) {
      this.events.push(event);
      for (const other of this.clients) {
        if (!this.mayRead(other, event)) continue;
        for (const [subId, filters] of other.subscriptions) {
          if (matchFilters(filters, event)) this.send(other, ['EVENT', subId, event]);
        }
      }
    }
    this.send(client, ['OK', event.id, true, '']);
  }

  private subscribe(client: Client, message: unknown[]): void {
    const subId = message[1];
    const filters = message.slice(2) as Filter[];
    if (typeof subId !== 'string' || filters.some((f) => typeof f !== 'object' || f === null)) {
      this.send(client, ['NOTICE', 'error: bad REQ']);
      return;
    }
    if (this.mode === 'silent') return;
    if (this.mode === 'refuse') {
      this.send(client, ['CLOSED', subId, 'blocked: this relay refuses every request']);
      return;
    }
    if (this.mode === 'auth' && !client.pubkey) {
      this.challenge(client);
      this.send(client, [
        'CLOSED',
        subId,
        'auth-required: direct messages only for their recipient',
      ]);
      return;
    }
    client.subscriptions.set(subId, filters);
    const limit = Math.min(
      ...filters.map((f) => (typeof f.limit === 'number' ? f.limit : Infinity)),
    );
    const matching = this.events.filter((e) => this.mayRead(client, e) && matchFilters(filters, e));
    // Newest first within the limit, as relays answer a limited REQ.
    const chosen = matching
      .sort((a, b) => b.created_at - a.created_at)
      .slice(0, Number.isFinite(limit) ? limit : undefined);
    for (const event of chosen) this.send(client, ['EVENT', subId, event]);
    this.send(client, ['EOSE', subId]);
  }

  /** Sends the connection its challenge, once. */
  private challenge(client: Client): void {
    if (client.challenge) return;
    client.challenge = randomBytes(16).toString('hex');
    this.send(client, ['AUTH', client.challenge]);
  }

  /** NIP-42: a signed kind-22242 event naming this relay and the connection's challenge. */
  private authenticate(client: Client, event: unknown): void {
    const id = typeof (event as Event | undefined)?.id === 'string' ? (event as Event).id : '';
    const refuse = (why: string) => this.send(client, ['OK', id, false, `invalid: ${why}`]);
    if (!isEventShape(event) || !verifyEvent(event)) return refuse('bad id or signature');
    if (event.kind !== 22242) return refuse('an authentication is of kind 22242');
    const tag = (name: string) => event.tags.find((t) => t[0] === name)?.[1];
    if (!client.challenge || tag('challenge') !== client.challenge)
      return refuse('not the challenge of this connection');
    let relayPort: string;
    try {
      relayPort = new URL(tag('relay') ?? '').port;
    } catch {
      return refuse('no relay tag');
    }
    if (relayPort !== String(this.port)) return refuse('the relay tag names another relay');
    if (Math.abs(event.created_at - Date.now() / 1000) > authWindowS)
      return refuse('created_at is too far from now');
    client.pubkey = event.pubkey;
    this.authenticated.push(event.pubkey);
    this.send(client, ['OK', event.id, true, '']);
  }

  /** Whether the client may see the event: in "auth" mode a gift wrap only its recipient. */
  private mayRead(client: Client, event: Event): boolean {
    if (this.mode !== 'auth' || event.kind !== 1059) return true;
    return !!client.pubkey && event.tags.some((t) => t[0] === 'p' && t[1] === client.pubkey);
  }

  private send(client: Client, message: unknown[]): void {
    if (client.socket.readyState === client.socket.OPEN)
      client.socket.send(JSON.stringify(message));
  }
}

function isEventShape(value: unknown): value is Event {
  const e = value as Record<string, unknown> | null;
  return (
    typeof e === 'object' &&
    e !== null &&
    typeof e.id === 'string' &&
    typeof e.pubkey === 'string' &&
    typeof e.sig === 'string' &&
    typeof e.kind === 'number' &&
    typeof e.created_at === 'number' &&
    typeof e.content === 'string' &&
    Array.isArray(e.tags) &&
    e.tags.every((t) => Array.isArray(t) && t.every((v) => typeof v === 'string'))
  );
}
