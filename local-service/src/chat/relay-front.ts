// The HTTP side of a chat relay: a loopback server that answers plain requests 426, upgrades
// WebSocket connections on the relay's path only, refuses every connection while the relay is
// "down", and drops every socket on demand. Both relays (the stand-in's own and
// @nostr-relay/core) stand behind it, so "down" and the address mean the same for each.
import { createServer, type IncomingMessage, type Server } from 'node:http';
import type { Socket } from 'node:net';
import { WebSocketServer, type WebSocket } from 'ws';
import { closeServer, listen } from '../http/listen.ts';

const messageLimit = 512 * 1024;

export interface FrontOptions {
  host: string;
  port: number;
  /** The path the relay answers on ("/" or, like some relays, "/nostr"). */
  path: string;
}

export class RelayFront {
  port = 0;
  private readonly server: Server;
  private readonly sockets = new Set<Socket>();
  private readonly wss = new WebSocketServer({ noServer: true, maxPayload: messageLimit });

  constructor(
    private readonly options: FrontOptions,
    isDown: () => boolean,
    serve: (ws: WebSocket) => void,
  ) {
    this.server = createServer((_req, res) => {
      res.writeHead(426, { 'Content-Type': 'text/plain' });
      res.end('This is a nostr relay: connect with a WebSocket.');
    });
    this.server.on('connection', (socket) => {
      if (isDown()) {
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
      this.wss.handleUpgrade(req, socket, head, serve);
    });
  }

  get url(): string {
    return `ws://${this.options.host}:${this.port}${this.options.path === '/' ? '' : this.options.path}`;
  }

  async listen(): Promise<number> {
    this.port = await listen(this.server, this.options.port, this.options.host);
    return this.port;
  }

  /** Ends every open connection at once, as a relay that went away does. */
  dropAll(): void {
    for (const socket of this.sockets) socket.destroy();
  }

  close(): Promise<void> {
    // Upgraded sockets are no longer the HTTP server's: they are ended here, the rest by it.
    this.dropAll();
    this.wss.close();
    return closeServer(this.server);
  }
}
