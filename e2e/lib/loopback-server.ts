// A small HTTP server on loopback for the plugin tests, on the port the local profile admits for
// the service's web origin (http://127.0.0.1:47801), so the client's HTTP plugin lets requests
// reach it. It records what the tests check: cookies it received, requests that were left
// hanging and whether their connection closed.
import { createHash } from 'node:crypto';
import { createServer, type IncomingMessage, type Server, type ServerResponse } from 'node:http';

export const inScopeOrigin = 'http://127.0.0.1:47801';
/** A loopback origin outside the HTTP plugin's scope (no grant names port 47810). */
export const outOfScopeOrigin = 'http://127.0.0.1:47810';

export function bigBody(size: number): Buffer {
  const body = Buffer.alloc(size);
  for (let i = 0; i < size; i++) body[i] = (i * 31 + Math.floor(i / 4096)) % 251;
  return body;
}

export interface HangingRequest {
  url: string;
  closed: Promise<void>;
}

export class LoopbackServer {
  readonly received: {
    url: string;
    cookie: string | undefined;
    headers: IncomingMessage['headers'];
  }[] = [];
  readonly big = bigBody(10 * 1024 * 1024);
  readonly bigSha256 = createHash('sha256').update(this.big).digest('hex');
  /** Bytes written of /endless answers, and one promise per answer that settles when it closed. */
  endlessWritten = 0;
  readonly endlessClosed: Promise<void>[] = [];
  private hangWaiters: ((r: HangingRequest) => void)[] = [];
  private hanging: HangingRequest[] = [];

  private constructor(private readonly server: Server) {}

  static async start(port = 47801): Promise<LoopbackServer> {
    const server = createServer((req, res) => self.answer(req, res));
    const self = new LoopbackServer(server);
    await new Promise<void>((resolve, reject) => {
      server.once('error', reject);
      server.listen(port, '127.0.0.1', () => resolve());
    });
    return self;
  }

  /** The next request to /hang, once it has arrived (earlier ones are returned first). */
  nextHang(): Promise<HangingRequest> {
    const ready = this.hanging.shift();
    if (ready) return Promise.resolve(ready);
    return new Promise((resolve) => this.hangWaiters.push(resolve));
  }

  async close(): Promise<void> {
    this.server.closeAllConnections();
    await new Promise<void>((resolve) => this.server.close(() => resolve()));
  }

  private answer(req: IncomingMessage, res: ServerResponse): void {
    const url = new URL(req.url ?? '/', inScopeOrigin);
    this.received.push({
      url: url.pathname + url.search,
      cookie: req.headers.cookie,
      headers: req.headers,
    });
    switch (url.pathname) {
      case '/set-cookie':
        res.writeHead(200, {
          'Set-Cookie': [
            'qvn_session=e2e-s3cret; Path=/; HttpOnly',
            'qvn_kept=yes; Path=/; Max-Age=3600',
          ],
          'Content-Type': 'text/plain',
        });
        res.end('set');
        return;
      case '/echo-cookie':
        res.writeHead(200, { 'Content-Type': 'text/plain' });
        res.end(req.headers.cookie ?? '');
        return;
      case '/redirect':
        res.writeHead(302, { Location: url.searchParams.get('to') ?? '/echo-cookie' });
        res.end();
        return;
      case '/empty':
        res.writeHead(204);
        res.end();
        return;
      case '/big':
        res.writeHead(200, {
          'Content-Type': 'application/octet-stream',
          'Content-Length': this.big.length,
        });
        res.end(this.big);
        return;
      case '/endless': {
        // A hostile answer: a body with no length that never ends, written as fast as it is taken.
        res.writeHead(200, { 'Content-Type': 'application/octet-stream' });
        const block = Buffer.alloc(1024 * 1024, 0x61);
        let open = true;
        this.endlessClosed.push(
          new Promise<void>((resolve) =>
            res.once('close', () => {
              open = false;
              resolve();
            }),
          ),
        );
        const pump = () => {
          while (open) {
            this.endlessWritten += block.length;
            if (!res.write(block)) return void res.once('drain', pump);
          }
        };
        pump();
        return;
      }
      case '/hang': {
        const closed = new Promise<void>((resolve) => req.socket.once('close', () => resolve()));
        const hanging = { url: url.href, closed };
        const waiter = this.hangWaiters.shift();
        if (waiter) waiter(hanging);
        else this.hanging.push(hanging);
        return; // never answered
      }
      default:
        res.writeHead(404, { 'Content-Type': 'text/plain' });
        res.end('not found');
    }
  }
}
