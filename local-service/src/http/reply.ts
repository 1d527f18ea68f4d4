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
  headers?: Record<string, string | string[]>;
  /** Bytes streamed from elsewhere (another server's answer), written as they come. */
  stream?: Readable;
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
  if (reply.stream !== undefined) {
    res.writeHead(reply.status, headers);
    reply.stream.pipe(res);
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
  res.writeHead(reply.status, headers);
  if (reply.pieces !== undefined && res.req.method !== 'HEAD') {
    for (const piece of reply.pieces) res.write(piece);
    res.end();
    return;
  }
  res.end(res.req.method === 'HEAD' ? undefined : body);
}

/** The answer for a thrown value: its own for an HttpError, else a 500 (logged without details of the request). */
export function failure(e: unknown, errorAsObject = false): Reply {
  if (e instanceof HttpError) return { status: e.status, json: e.body(errorAsObject) };
  console.error('local-service: handler failed:', (e as Error).message);
  return { status: 500, json: { error: 'Internal error in the local service' } };
}
