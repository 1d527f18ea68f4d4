// What a handler answers: a status, a JSON value or raw bytes, extra headers. Writing it to the
// socket happens in one place (the server), so every answer gets the same CORS and log treatment.
import type { ServerResponse } from 'node:http';
import type { Readable } from 'node:stream';
import { HttpError } from './errors.ts';

export interface Reply {
  status: number;
  json?: unknown;
  bytes?: Buffer;
  /** Raw bytes in pieces, written one after another (a large stored object, never joined). */
  pieces?: Buffer[];
  /**
   * Raw bytes read as they are written, with back-pressure: a stored object or a range of it.
   * Without a size the answer goes out chunked, with no Content-Length.
   */
  stream?: { size?: number; pieces: Iterable<Buffer>; bytesPerSecond?: number };
  headers?: Record<string, string | string[]>;
  /** Bytes streamed from elsewhere (another server's answer), written as they come. */
  relayed?: Readable;
  /** The headers are another server's, CORS included: none of this server's are added. */
  passThrough?: boolean;
}

export const ok = (json: unknown, status = 200): Reply => ({ status, json });
export const noContent = (): Reply => ({ status: 204 });

export function writeReply(
  res: ServerResponse,
  reply: Reply,
  extraHeaders: Record<string, string>,
): void {
  const headers: Record<string, string | string[]> = {
    ...(reply.passThrough ? {} : extraHeaders),
    ...reply.headers,
  };
  if (reply.relayed !== undefined) {
    res.writeHead(reply.status, headers);
    reply.relayed.pipe(res);
    return;
  }
  let body: Buffer | undefined;
  if (reply.bytes !== undefined) {
    body = reply.bytes;
    headers['Content-Type'] ??= 'application/octet-stream';
  } else if (reply.json !== undefined) {
    body = Buffer.from(JSON.stringify(reply.json));
    headers['Content-Type'] = 'application/json; charset=utf-8';
  }
  headers['Cache-Control'] ??= 'no-store';
  if (reply.pieces !== undefined) {
    headers['Content-Type'] ??= 'application/octet-stream';
    headers['Content-Length'] = String(reply.pieces.reduce((sum, piece) => sum + piece.length, 0));
  }
  if (body !== undefined) headers['Content-Length'] = String(body.length);
  if (reply.stream !== undefined) {
    headers['Content-Type'] ??= 'application/octet-stream';
    if (reply.stream.size !== undefined) headers['Content-Length'] = String(reply.stream.size);
  }
  res.writeHead(reply.status, headers);
  if (reply.stream !== undefined && res.req.method !== 'HEAD') {
    void pump(res, reply.stream.pieces, reply.stream.bytesPerSecond);
    return;
  }
  if (reply.pieces !== undefined && res.req.method !== 'HEAD') {
    for (const piece of reply.pieces) res.write(piece);
    res.end();
    return;
  }
  res.end(res.req.method === 'HEAD' ? undefined : body);
}

/** Writes the pieces one after another, each once the socket has taken the one before. */
async function pump(
  res: ServerResponse,
  pieces: Iterable<Buffer>,
  bytesPerSecond?: number,
): Promise<void> {
  const slowly = function* (): Generator<Buffer> {
    const step = Math.max(1024, Math.floor(bytesPerSecond! / 10));
    for (const piece of pieces)
      for (let at = 0; at < piece.length; at += step) yield piece.subarray(at, at + step);
  };
  try {
    for (const piece of bytesPerSecond ? slowly() : pieces) {
      if (res.destroyed) return;
      if (bytesPerSecond)
        await new Promise((r) => setTimeout(r, (piece.length / bytesPerSecond) * 1000));
      if (!res.write(piece)) {
        await new Promise<void>((resolve) => {
          const done = () => {
            res.off('drain', done);
            res.off('close', done);
            resolve();
          };
          res.on('drain', done);
          res.on('close', done);
        });
      }
    }
    res.end();
  } catch (e) {
    console.error('local-service: a streamed answer failed:', (e as Error).message);
    res.destroy();
  }
}

/** The answer for a thrown value: its own for an HttpError, else a 500 (logged without details of the request). */
export function failure(e: unknown, errorAsObject = false): Reply {
  if (e instanceof HttpError) return { status: e.status, json: e.body(errorAsObject) };
  console.error('local-service: handler failed:', (e as Error).message);
  return { status: 500, json: { error: 'Internal error in the local service' } };
}
