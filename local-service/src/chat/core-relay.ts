// A chat relay that nobody here wrote: @nostr-relay/core with its message validator and its SQLite
// event repository, served over `ws` on the same port and path as the stand-in's own relay, so
// the client can be held against an independent implementation of the protocol. It asks every
// connection to authenticate (NIP-42), as public relays do. Its only mode besides "accept" is
// "down"; what it stores and who authenticated are read back for the tests.
import type { WebSocket } from 'ws';
import { NostrRelay } from '@nostr-relay/core';
import { LogLevel, type Event as RelayEvent } from '@nostr-relay/common';
import { Validator } from '@nostr-relay/validator';
import { EventRepositorySqlite } from '@nostr-relay/event-repository-sqlite';
import type { Event } from 'nostr-tools/pure';
import type { ChatRelay, RelayMode, RelayOptions } from './relay.ts';
import { RelayFront } from './relay-front.ts';

export class CoreRelay implements ChatRelay {
  mode: RelayMode = 'accept';
  readonly events: Event[] = [];
  readonly authenticated: string[] = [];
  private readonly front: RelayFront;
  private readonly open = new Map<WebSocket, Set<string>>();
  private readonly repository = new EventRepositorySqlite(':memory:');
  private readonly validator = new Validator();
  private relay: NostrRelay;

  constructor(private readonly options: RelayOptions) {
    this.relay = this.newRelay();
    this.front = new RelayFront(
      options,
      () => this.mode === 'down',
      (ws) => this.serve(ws),
    );
  }

  private newRelay(): NostrRelay {
    // The host name turns NIP-42 on: each connection is sent a challenge at once.
    return new NostrRelay(this.repository, {
      hostname: this.options.host,
      logLevel: LogLevel.ERROR,
    });
  }

  get port(): number {
    return this.front.port;
  }

  get url(): string {
    return this.front.url;
  }

  get subscriptions(): number {
    let count = 0;
    for (const ids of this.open.values()) count += ids.size;
    return count;
  }

  async listen(): Promise<number> {
    await this.repository.init();
    return this.front.listen();
  }

  setMode(mode: RelayMode): void {
    if (mode !== 'accept' && mode !== 'down')
      throw new Error(`this relay has no ${mode} mode (only accept and down)`);
    this.mode = mode;
    if (mode === 'down') this.front.dropAll();
  }

  reset(): void {
    this.setMode('accept');
    // The stored events go with a new relay over an emptied repository.
    const db = this.repository.getDatabase();
    const tables = db
      .prepare(
        "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE '%migrations%' AND name NOT LIKE '%\\_fts\\_%' ESCAPE '\\'",
      )
      .pluck()
      .all() as string[];
    for (const table of tables) db.exec(`DELETE FROM "${table}"`);
    this.events.length = 0;
    this.authenticated.length = 0;
    for (const ws of this.open.keys()) ws.terminate();
    void this.relay.destroy();
    this.relay = this.newRelay();
  }

  async close(): Promise<void> {
    await this.front.close();
    await this.relay.destroy();
    await this.repository.destroy();
  }

  private serve(ws: WebSocket): void {
    const relay = this.relay;
    const ids = new Set<string>();
    this.open.set(ws, ids);
    relay.handleConnection(ws);
    ws.on('error', () => ws.terminate());
    ws.on('close', () => {
      this.open.delete(ws);
      relay.handleDisconnect(ws);
    });
    ws.on('message', (data) => {
      void (async () => {
        const message = await this.validator.validateIncomingMessage(data);
        const result = await relay.handleMessage(ws, message);
        if (message[0] === 'REQ') ids.add(message[1]);
        else if (message[0] === 'CLOSE') ids.delete(message[1]);
        else if (message[0] === 'EVENT' && result && 'success' in result && result.success)
          this.keep(message[1]);
        else if (message[0] === 'AUTH' && result && 'success' in result && result.success)
          this.authenticated.push(message[1].pubkey);
      })().catch((error: unknown) => {
        if (ws.readyState === ws.OPEN)
          ws.send(JSON.stringify(['NOTICE', error instanceof Error ? error.message : 'error']));
      });
    });
  }

  private keep(event: RelayEvent): void {
    if (!this.events.some((e) => e.id === event.id)) this.events.push(event as Event);
  }
}
