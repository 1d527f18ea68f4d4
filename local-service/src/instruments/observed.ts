// One request to the API or to the bucket, as the tests see it: the fault switch that may stand
// in for the normal answer, the answer written with the server's CORS headers, and one entry in
// the request log (plus a console line) for every request, dropped ones included. Every server
// that the client reaches over HTTP wraps its handler in this, so a switch or a log entry means
// the same on each of them.
import type { IncomingMessage, ServerResponse } from 'node:http';
import { failure, writeReply, type Reply } from '../http/reply.ts';
import { header } from '../http/request.ts';
import { faultBody, type Fault, type Faults, type Target } from './faults.ts';
import { redactQuery, type LoggedRequest, type RequestLog } from './request-log.ts';

/** The pieces of the service state that this wrapper writes to. */
export interface Instruments {
  faults: Faults;
  log: RequestLog;
  /** Print one line per request (target, method, path, status) on stdout. */
  printRequests: boolean;
}

/** What a handler adds to its request's log entry. */
export type LogNote = Partial<Pick<LoggedRequest, 'session' | 'body' | 'bodySize' | 'bodySha256'>>;

export interface Exchange {
  readonly req: IncomingMessage;
  readonly method: string;
  readonly url: URL;
  readonly note: LogNote;
  /**
   * Applies the first fault switch for `path` (and the request's query): waits its delay, then
   * answers its reply, null when it drops the connection, or undefined when the normal answer goes
   * on. `shape` answers a switch that bends the normal answer (extra or slow bytes) itself.
   */
  fault(
    path: string,
    shape?: (fault: Fault) => Reply | undefined,
  ): Promise<Reply | null | undefined>;
}

export interface ObservedOptions {
  target: Target;
  /** The CORS headers every answer to this request carries. */
  cors(req: IncomingMessage): Record<string, string>;
  /** The answer for a thrown value, when it is not the plain one. */
  failure?(error: unknown): Reply;
}

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

export function observed(
  instruments: Instruments,
  options: ObservedOptions,
  handle: (exchange: Exchange) => Promise<Reply | null>,
) {
  return async (req: IncomingMessage, res: ServerResponse): Promise<void> => {
    const started = Date.now();
    const method = req.method ?? 'GET';
    const url = new URL(req.url ?? '/', 'http://127.0.0.1');
    const note: LogNote = {};
    let faultId: number | undefined;
    const exchange: Exchange = {
      req,
      method,
      url,
      note,
      async fault(path, shape) {
        const fault = instruments.faults.take(options.target, method, path, url.searchParams);
        if (fault === undefined) return undefined;
        faultId = fault.id;
        if (fault.delayMs) await sleep(fault.delayMs);
        if (fault.drop) {
          req.socket.destroy();
          return null;
        }
        const shaped = shape?.(fault);
        if (shaped !== undefined) return shaped;
        if (fault.status === undefined) return undefined;
        return { status: fault.status, json: faultBody(fault) };
      },
    };
    let reply: Reply | null;
    try {
      reply = await handle(exchange);
    } catch (e) {
      reply = (options.failure ?? failure)(e);
    }
    if (reply) {
      // A body the handler did not read (a refusal, a fault) is drained so the answer gets out.
      if (!req.readableEnded) req.resume();
      writeReply(res, reply, options.cors(req));
    }
    const status = reply?.status ?? 0;
    instruments.log.add({
      at: new Date(started).toISOString(),
      target: options.target,
      method,
      path: url.pathname,
      query: redactQuery(url.searchParams),
      status,
      clientVersion: header(req, 'x-client-version'),
      origin: header(req, 'origin'),
      contentType: header(req, 'content-type'),
      session: note.session ?? { present: false, userId: null },
      body: note.body,
      bodySize: note.bodySize ?? 0,
      bodySha256: note.bodySha256,
      fault: faultId,
      durationMs: Date.now() - started,
    });
    if (instruments.printRequests)
      console.log(`${options.target.padEnd(6)} ${method} ${url.pathname} ${status || 'dropped'}`);
  };
}
