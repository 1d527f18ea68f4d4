// One local blob server of the chat's attachments: the upload of a blob with its signed
// authorisation event (kind 24242, "t" upload, an "x" tag with the blob's SHA-256, not expired),
// the preflight check before it, and the download by hash. Blobs stay in memory.
//
// Its mode makes it behave as the different servers of the protocol do:
// - "accept": the preflight asks for authorisation (401), the upload answers 200;
// - "created": the upload answers 201 Created, as some servers do;
// - "no-preflight": HEAD /upload is not there (404), as on a server without the preflight;
// - "auth-on-put": the preflight answers 200 without looking at authorisation, the upload still
//   requires it;
// - "redirect": a download answers 307 to another origin (a mirror on a port of its own);
// - "fail": every upload answers 503, so a client moves on to the next server.
import { createHash } from 'node:crypto';
import { createServer, type IncomingMessage, type Server, type ServerResponse } from 'node:http';
import { closeServer, listen as listenOn } from '../http/listen.ts';
import { verifyEvent, type Event } from 'nostr-tools/pure';

export const blobModes = [
  'accept',
  'created',
  'no-preflight',
  'auth-on-put',
  'redirect',
  'fail',
] as const;
export type BlobMode = (typeof blobModes)[number];

export interface StoredBlob {
  sha256: string;
  type: string;
  bytes: Buffer;
  uploader: string;
}

const sizeLimit = 64 * 1024 * 1024;

const extensions: Record<string, string> = {
  'image/png': 'png',
  'image/jpeg': 'jpg',
  'image/gif': 'gif',
  'image/webp': 'webp',
  'audio/mp4': 'mp4',
  'audio/mpeg': 'mp3',
  'audio/wav': 'wav',
  'video/mp4': 'mp4',
  'video/webm': 'webm',
  'audio/webm': 'webm',
  'audio/ogg': 'ogg',
  'application/pdf': 'pdf',
};

const cors = {
  'Access-Control-Allow-Origin': '*',
  'Access-Control-Allow-Methods': 'GET, HEAD, PUT, OPTIONS',
  'Access-Control-Allow-Headers':
    'Authorization, Content-Type, X-SHA-256, X-Content-Length, X-Content-Type',
  'Access-Control-Expose-Headers': 'X-Reason',
  'Access-Control-Max-Age': '600',
};

class Refusal extends Error {
  constructor(
    readonly status: number,
    message: string,
  ) {
    super(message);
  }
}

/** The uploader's public key when `header` authorises the upload of the blob `sha256`. */
export function checkUploadAuthorization(
  header: string | undefined,
  sha256: string,
  now = Date.now() / 1000,
): string {
  if (!header?.startsWith('Nostr ')) throw new Refusal(401, 'Authorization required');
  let event: Event;
  try {
    event = JSON.parse(Buffer.from(header.slice(6), 'base64').toString('utf8')) as Event;
  } catch {
    throw new Refusal(401, 'Authorization is not a base64 JSON event');
  }
  if (
    typeof event !== 'object' ||
    event === null ||
    !Array.isArray(event.tags) ||
    !verifyEvent(event)
  ) {
    throw new Refusal(401, 'Authorization event has a bad id or signature');
  }
  const tag = (name: string) => event.tags.filter((t) => t[0] === name).map((t) => t[1]);
  if (event.kind !== 24242) throw new Refusal(401, 'Authorization event is not of kind 24242');
  if (!tag('t').includes('upload'))
    throw new Refusal(401, 'Authorization event is not for an upload');
  if (event.created_at > now + 60) throw new Refusal(401, 'Authorization event is from the future');
  const expiration = Number(tag('expiration')[0]);
  if (!Number.isFinite(expiration) || expiration <= now)
    throw new Refusal(401, 'Authorization event has expired');
  if (!tag('x').includes(sha256)) throw new Refusal(401, 'Authorization event is for another blob');
  return event.pubkey;
}

export class LocalBlobServer {
  mode: BlobMode = 'accept';
  readonly blobs = new Map<string, StoredBlob>();
  uploads = 0;
  private readonly server: Server;
  /** Where downloads are sent in "redirect" mode: the same blobs under another origin. */
  private readonly mirror: Server;
  port = 0;
  mirrorPort = 0;

  constructor(
    private readonly host: string,
    private readonly requestedPort: number,
  ) {
    this.server = createServer(this.answering((req, res) => this.handle(req, res)));
    this.mirror = createServer(
      this.answering(async (req, res) => {
        if (req.method === 'OPTIONS') return preflightOfCors(res);
        if (!this.download(req, res, false)) throw new Refusal(404, 'Not found');
      }),
    );
  }

  get origin(): string {
    return `http://${this.host}:${this.port}`;
  }

  get mirrorOrigin(): string {
    return `http://${this.host}:${this.mirrorPort}`;
  }

  async listen(): Promise<number> {
    this.port = await listenOn(this.server, this.requestedPort, this.host);
    this.mirrorPort = await listenOn(this.mirror, 0, this.host);
    return this.port;
  }

  reset(): void {
    this.mode = 'accept';
    this.blobs.clear();
    this.uploads = 0;
  }

  async close(): Promise<void> {
    await Promise.all([closeServer(this.server), closeServer(this.mirror)]);
  }

  /** A request handler that answers every failure with its status and the reason in X-Reason. */
  private answering(
    handler: (req: IncomingMessage, res: ServerResponse) => Promise<void> | void,
  ): (req: IncomingMessage, res: ServerResponse) => void {
    return (req, res) => {
      void (async () => handler(req, res))().catch((e: unknown) => {
        const refusal =
          e instanceof Refusal ? e : new Refusal(500, 'Internal error of the local blob server');
        if (res.headersSent) return;
        if (req.method === 'HEAD') {
          res.writeHead(refusal.status, { ...cors, 'X-Reason': refusal.message });
          res.end();
          return;
        }
        res.writeHead(refusal.status, {
          ...cors,
          'Content-Type': 'application/json',
          'X-Reason': refusal.message,
        });
        res.end(JSON.stringify({ message: refusal.message }));
      });
    };
  }

  private async handle(req: IncomingMessage, res: ServerResponse): Promise<void> {
    const method = req.method ?? 'GET';
    const path = new URL(req.url ?? '/', 'http://blobs').pathname;
    if (method === 'OPTIONS') return preflightOfCors(res);
    if (path === '/upload' && method === 'HEAD') return this.preflight(req, res);
    if (path === '/upload' && method === 'PUT') return this.upload(req, res);
    if (this.download(req, res, this.mode === 'redirect')) return;
    throw new Refusal(404, 'Not found');
  }

  /** Answers GET or HEAD of /<sha256>[.ext]; false when the request is no download. */
  private download(req: IncomingMessage, res: ServerResponse, redirect: boolean): boolean {
    const method = req.method ?? 'GET';
    const path = new URL(req.url ?? '/', 'http://blobs').pathname;
    const hash = /^\/([0-9a-f]{64})(\.[a-z0-9]+)?$/.exec(path)?.[1];
    if (!hash || (method !== 'GET' && method !== 'HEAD')) return false;
    const blob = this.blobs.get(hash);
    if (!blob) throw new Refusal(404, 'Blob not found');
    if (redirect) {
      res.writeHead(307, { ...cors, Location: `${this.mirrorOrigin}${path}` });
      res.end();
      return true;
    }
    res.writeHead(200, {
      ...cors,
      'Content-Type': blob.type,
      'Content-Length': String(blob.bytes.length),
    });
    res.end(method === 'HEAD' ? undefined : blob.bytes);
    return true;
  }

  /** The check before an upload: the announced hash, size and type, and (as the mode says) authorisation. */
  private preflight(req: IncomingMessage, res: ServerResponse): void {
    if (this.mode === 'fail') throw new Refusal(503, 'Uploads are switched off on this server');
    if (this.mode === 'no-preflight') throw new Refusal(404, 'Not found');
    const sha256 = String(req.headers['x-sha-256'] ?? '');
    const size = Number(req.headers['x-content-length']);
    if (!/^[0-9a-f]{64}$/.test(sha256))
      throw new Refusal(400, 'X-SHA-256 must be 64 lower-case hex digits');
    if (!Number.isInteger(size) || size < 0) throw new Refusal(411, 'X-Content-Length is required');
    if (size > sizeLimit) throw new Refusal(413, 'Blob too large');
    if (this.mode !== 'auth-on-put') checkUploadAuthorization(req.headers.authorization, sha256);
    res.writeHead(200, cors);
    res.end();
  }

  private async upload(req: IncomingMessage, res: ServerResponse): Promise<void> {
    const bytes = await readAll(req);
    if (this.mode === 'fail') throw new Refusal(503, 'Uploads are switched off on this server');
    const sha256 = createHash('sha256').update(bytes).digest('hex');
    const uploader = checkUploadAuthorization(req.headers.authorization, sha256);
    const type = (req.headers['content-type'] ?? 'application/octet-stream').split(';')[0]!.trim();
    this.blobs.set(sha256, { sha256, type, bytes, uploader });
    this.uploads++;
    const extension = extensions[type];
    const body = JSON.stringify({
      url: `${this.origin}/${sha256}${extension ? `.${extension}` : ''}`,
      sha256,
      size: bytes.length,
      type,
      uploaded: Math.floor(Date.now() / 1000),
    });
    res.writeHead(this.mode === 'created' ? 201 : 200, {
      ...cors,
      'Content-Type': 'application/json',
    });
    res.end(body);
  }
}

function preflightOfCors(res: ServerResponse): void {
  res.writeHead(204, cors);
  res.end();
}

function readAll(req: IncomingMessage): Promise<Buffer> {
  return new Promise((resolve, reject) => {
    const parts: Buffer[] = [];
    let size = 0;
    req.on('data', (part: Buffer) => {
      size += part.length;
      if (size > sizeLimit) {
        reject(new Refusal(413, 'Blob too large'));
        req.destroy();
        return;
      }
      parts.push(part);
    });
    req.on('end', () => resolve(Buffer.concat(parts)));
    req.on('error', reject);
  });
}
