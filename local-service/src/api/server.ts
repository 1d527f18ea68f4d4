// The web origin's request pipeline: CORS, body, session, fault switches, routing under /apiv2,
// the answer, and one log entry per request. Paths the stand-in does not serve answer 501.
import type { IncomingMessage, ServerResponse } from 'node:http';
import { instrumentsOf, type ServiceState } from '../state.ts';
import { Router } from '../http/router.ts';
import { readBody } from '../http/body.ts';
import { HttpError, badRequest } from '../http/errors.ts';
import { failure, type Reply } from '../http/reply.ts';
import { header } from '../http/request.ts';
import { allowedOrigin } from '../http/cors.ts';
import { servePage } from '../http/web-pages.ts';
import { redactBody } from '../instruments/request-log.ts';
import { observed, type Exchange } from '../instruments/observed.ts';
import { makeContext, type ApiRoute } from './context.ts';
import { findSession, readCookie, sessionCookie } from './sessions.ts';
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

function tryJson(raw: Buffer): unknown {
  if (raw.length === 0) return undefined;
  try {
    return redactBody(JSON.parse(raw.toString('utf8')));
  } catch {
    return { unparsed: true };
  }
}

export function handleApi(state: ServiceState, router: Router<ApiRoute>) {
  const corsOf = (req: IncomingMessage): Record<string, string> => {
    const origin = allowedOrigin(state.options.pageOrigins, req.headers.origin);
    return origin
      ? {
          'Access-Control-Allow-Origin': origin,
          'Access-Control-Allow-Credentials': 'true',
          Vary: 'Origin',
        }
      : {};
  };
  const api = observed(instrumentsOf(state), { target: 'api', cors: corsOf }, async (exchange) => {
    // Errors are spelled as the caller's answer form says, once the caller is known.
    let form: AnswerForm = formForEmail(state, undefined);
    try {
      return await answer(exchange, (known) => (form = known));
    } catch (e) {
      return failure(e, form.errorAsObject);
    }
  });
  const answer = async (
    { req, method, url, note, fault }: Exchange,
    setForm: (form: AnswerForm) => void,
  ): Promise<Reply | null> => {
    if (method === 'OPTIONS')
      return preflight(allowedOrigin(state.options.pageOrigins, req.headers.origin), req);
    const raw = await readBody(req, bodyLimit);
    note.body = tryJson(raw);
    note.bodySize = raw.length;
    purgeDueDeletions(state);
    const session = findSession(state, req.headers.cookie);
    note.session = {
      present: readCookie(req.headers.cookie, sessionCookie) !== undefined,
      userId: session?.userId ?? null,
    };
    const form = formOfCaller(state, session, raw);
    setForm(form);
    const apiPath = url.pathname.startsWith(apiPrefix)
      ? url.pathname.slice(apiPrefix.length)
      : null;
    const faulted = await fault(apiPath ?? url.pathname.replace(/^\/+/, ''));
    if (faulted !== undefined) return faulted;
    const match = apiPath === null ? null : router.match(method, apiPath);
    if (apiPath !== null && !match?.handler.link) requireClientVersion(req);
    if (!match) {
      throw new HttpError(
        501,
        `Not implemented by the local service: ${method} ${url.pathname}`,
        undefined,
        { code: 'not_implemented' },
      );
    }
    const ctx = makeContext(state, req, match.params, url.searchParams, raw, session, form);
    if (match.handler.session) ctx.user();
    if (match.handler.body) {
      requireJsonType(req);
      ctx.json();
    }
    return await match.handler.handler(ctx);
  };
  return async (req: IncomingMessage, res: ServerResponse): Promise<void> => {
    const url = new URL(req.url ?? '/', 'http://127.0.0.1');
    if (
      state.options.webDist &&
      !url.pathname.startsWith(apiPrefix) &&
      servePage(state.options.webDist, req.method ?? 'GET', url.pathname, res)
    )
      return;
    await api(req, res);
  };
}

/** Every request of the client names its version; the service answers none that does not. */
function requireClientVersion(req: IncomingMessage): void {
  const version = header(req, 'x-client-version');
  if (version === null || !/^\d+\.\d+\.\d+$/.test(version.trim()))
    throw badRequest(
      version === null
        ? "Header 'X-Client-Version' is required"
        : `Header 'X-Client-Version' must be a version such as 0.5.0, not '${version}'`,
    );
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
