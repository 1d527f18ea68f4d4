// A chat relay that nobody here wrote: @nostr-relay/core with its message validator and its SQLite
// event repository, served over `ws` on the same port and path as the stand-in's own relay, so
// the client can be held against an independent implementation of the protocol. It asks every
// connection to authenticate (NIP-42), as public relays do. Its only mode besides "accept" is
// "down"; what it stores and who authenticated are read back for the tests.
import { createServer, type IncomingMessage, type Server } from 'node:http';
import type { AddressInfo, Socket } from 'node:net';
import { WebSocketServer, type WebSocket } from 'ws';
import { NostrRelay } from '@nostr-relay/core';
import { LogLevel, type Event as RelayEvent } from '@nostr-relay/common';
import { Validator } from '@nostr-relay/validator';
import { EventRepositorySqlite } from '@nostr-relay/event-repository-sqlite';
import type { Event } from 'nostr-tools/pure';
import type { ChatRelay, RelayMode, RelayOptions } from './relay.ts';

const messageLimit = 512 * 1024;

export class CoreRelay implements ChatRelay {
  mode: RelayMode = 'accept';
  readonly events: Event[] = [];
  readonly authenticated: string[] = [];
  port = 0;
  private readonly server: Server;
  private readonly sockets = new Set<Socket>();
  private readonly wss = new WebSocketServer({ noServer: true, maxPayload: messageLimit });
  private readonly open = new Map<WebSocket, Set<string>>();
  private readonly repository = new EventRepositorySqlite(':memory:');
  private readonly validator = new Validator();
  private relay: NostrRelay;

  constructor(private readonly options: RelayOptions) {
    this.relay = this.newRelay();
    this.server = createServer((_req, res) => {
      res.writeHead(426, { 'Content-Type': 'text/plain' });
      res.end('This is a nostr relay: connect with a WebSocket.');
    });
    this.server.on('connection', (socket) => {
      if (this.mode === 'down') {
        socket.destroy();
        return;
      }
      this.sockets.add(socket);
      socket.once('close', () => this.sockets.delete(socket));
    });
    this.server.on('upgrade', (req: IncomingMessage, socket, head) => {
      const path = new URL(req.url ?? '/', 'http://relay').pathname;
      if (path !== this.options.path) {
        socket.destroy();
        return;
      }
      this.wss.handleUpgrade(req, socket, head, (ws) => this.serve(ws));
    });
  }

  private newRelay(): NostrRelay {
    // The host name turns NIP-42 on: each connection is sent a challenge at once.
    return new NostrRelay(this.repository, {
      hostname: this.options.host,
      logLevel: LogLevel.ERROR,
    });
  }

  get url(): string {
    return `ws://${this.options.host}:${this.port}${this.options.path === '/' ? '' : this.options.path}`;
  }

  get subscriptions(): number {
    let count = 0;
    for (const ids of this.open.values()) count += ids.size;
    return count;
  }

  async listen(): Promise<number> {
    await this.repository.init();
    return new Promise((resolve, reject) => {
      this.server.once('error', reject);
      this.server.listen(this.options.port, this.options.host, () => {
        this.server.off('error', reject);
        this.port = (this.server.address() as AddressInfo).port;
        resolve(this.port);
      });
    });
  }

  setMode(mode: RelayMode): void {
    if (mode !== 'accept' && mode !== 'down')
      throw new Error(`this relay has no ${mode} mode (only accept and down)`);
    this.mode = mode;
    if (mode === 'down') for (const socket of this.sockets) socket.destroy();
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
    for (const socket of this.sockets) socket.destroy();
    this.wss.close();
    await new Promise<void>((resolve) => this.server.close(() => resolve()));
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
