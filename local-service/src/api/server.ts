// The web origin's request pipeline: CORS, body, session, fault switches, routing under /apiv2,
// the answer, and one log entry per request. Paths the stand-in does not serve answer 501.
import type { IncomingMessage, ServerResponse } from 'node:http';
import type { ServiceState } from '../state.ts';
import { Router } from '../http/router.ts';
import { readBody } from '../http/body.ts';
import { HttpError, badRequest } from '../http/errors.ts';
import { failure, writeReply, type Reply } from '../http/reply.ts';
import { header } from '../http/request.ts';
import { allowedOrigin } from '../http/cors.ts';
import { servePage } from '../http/web-pages.ts';
import { faultBody } from '../control/faults.ts';
import { redactBody, redactQuery } from '../control/request-log.ts';
import { makeContext, type ApiRoute } from './context.ts';
import { findSession, readCookie, sessionCookie, type Session } from './sessions.ts';
import { formForEmail, formOfCaller, type AnswerForm } from './forms.ts';
import { addAuthRoutes } from './auth.ts';
import { addAccountRoutes } from './account.ts';
import { addVaultRoutes } from './vault.ts';
import { addUploadRoutes } from './uploads.ts';
import { addPrivacyRoutes, purgeDueDeletions } from './privacy.ts';
import { addPasskeyRoutes } from './passkeys.ts';
import { addSecurityRoutes } from './security.ts';
import { addGoogleRoutes } from './google.ts';
import { addShareRoutes } from './shares.ts';
import { addAiRoutes } from './ai.ts';

const apiPrefix = '/apiv2/';
const bodyLimit = 2 * 1024 * 1024;

export function apiRouter(): Router<ApiRoute> {
  const router = new Router<ApiRoute>();
  addAuthRoutes(router);
  addGoogleRoutes(router);
  addPasskeyRoutes(router);
  addAccountRoutes(router);
  addSecurityRoutes(router);
  addUploadRoutes(router);
  addVaultRoutes(router);
  addPrivacyRoutes(router);
  addShareRoutes(router);
  addAiRoutes(router);
  return router;
}

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

function tryJson(raw: Buffer): unknown {
  if (raw.length === 0) return undefined;
  try {
    return redactBody(JSON.parse(raw.toString('utf8')));
  } catch {
    return { unparsed: true };
  }
}

export function handleApi(state: ServiceState, router: Router<ApiRoute>) {
  return async (req: IncomingMessage, res: ServerResponse): Promise<void> => {
    const started = Date.now();
    const method = req.method ?? 'GET';
    const url = new URL(req.url ?? '/', 'http://127.0.0.1');
    if (
      state.options.webDist &&
      !url.pathname.startsWith(apiPrefix) &&
      servePage(state.options.webDist, method, url.pathname, res)
    )
      return;
    const origin = allowedOrigin(state.options.pageOrigins, req.headers.origin);
    const cors: Record<string, string> = origin
      ? {
          'Access-Control-Allow-Origin': origin,
          'Access-Control-Allow-Credentials': 'true',
          Vary: 'Origin',
        }
      : {};
    let raw: Buffer = Buffer.alloc(0);
    let session: Session | null = null;
    let faultId: number | undefined;
    let form: AnswerForm = formForEmail(state, undefined);
    let reply: Reply | null;
    try {
      reply = await (async (): Promise<Reply | null> => {
        if (method === 'OPTIONS') return preflight(origin, req);
        raw = await readBody(req, bodyLimit);
        purgeDueDeletions(state);
        session = findSession(state, req.headers.cookie);
        form = formOfCaller(state, session, raw);
        const apiPath = url.pathname.startsWith(apiPrefix)
          ? url.pathname.slice(apiPrefix.length)
          : null;
        const fault = state.faults.take('api', method, apiPath ?? url.pathname.replace(/^\/+/, ''));
        if (fault) {
          faultId = fault.id;
          if (fault.delayMs) await sleep(fault.delayMs);
          if (fault.drop) {
            req.socket.destroy();
            return null;
          }
          if (fault.status !== undefined) return { status: fault.status, json: faultBody(fault) };
        }
        const match = apiPath === null ? null : router.match(method, apiPath);
        if (!match) {
          throw new HttpError(
            501,
            `Not implemented by the local service: ${method} ${url.pathname}`,
            undefined,
            {
              code: 'not_implemented',
            },
          );
        }
        const ctx = makeContext(state, req, match.params, url.searchParams, raw, session, form);
        if (match.handler.session) ctx.user();
        if (match.handler.body) {
          requireJsonType(req);
          ctx.json();
        }
        return await match.handler.handler(ctx);
      })();
    } catch (e) {
      reply = failure(e, form.errorAsObject);
    }
    if (reply) writeReply(res, reply, cors);
    const status = reply?.status ?? 0;
    const sessionInfo = session as Session | null;
    state.log.add({
      at: new Date(started).toISOString(),
      target: 'api',
      method,
      path: url.pathname,
      query: redactQuery(url.searchParams),
      status,
      clientVersion: header(req, 'x-client-version'),
      origin: header(req, 'origin'),
      contentType: header(req, 'content-type'),
      session: {
        present: readCookie(req.headers.cookie, sessionCookie) !== undefined,
        userId: sessionInfo?.userId ?? null,
      },
      body: tryJson(raw),
      bodySize: raw.length,
      fault: faultId,
      durationMs: Date.now() - started,
    });
    if (state.options.logRequests)
      console.log(`api    ${method} ${url.pathname} ${status || 'dropped'}`);
  };
}

/** JSON bodies come as "application/json" (parameters such as a charset are allowed). */
function requireJsonType(req: IncomingMessage): void {
  const type = (header(req, 'content-type') ?? '').split(';')[0]!.trim().toLowerCase();
  if (type !== 'application/json') {
    throw badRequest(`Header 'Content-Type' must be application/json, not '${type}'`);
  }
}

function preflight(origin: string | undefined, req: IncomingMessage): Reply {
  if (!origin) throw new HttpError(403, 'CORS is not allowed for this origin');
  const method = header(req, 'access-control-request-method') ?? '';
  if (!['GET', 'POST', 'PATCH', 'DELETE', 'PUT'].includes(method)) {
    throw new HttpError(403, `CORS does not allow the method ${method}`);
  }
  return {
    status: 204,
    headers: {
      'Access-Control-Allow-Methods': 'GET, POST, PATCH, DELETE, PUT',
      'Access-Control-Allow-Headers': 'Content-Type, X-Client-Version',
      'Access-Control-Max-Age': '600',
    },
  };
}
