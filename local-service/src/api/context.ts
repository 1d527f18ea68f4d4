// What an API handler is given: the request's pieces, the parsed body on demand, and the
// caller's session. Handlers are plain functions of this context that return a Reply.
import type { IncomingMessage } from 'node:http';
import type { ServiceState } from '../state.ts';
import type { Reply } from '../http/reply.ts';
import { parseJsonObject, type JsonObject } from '../http/body.ts';
import { unauthorized } from '../http/errors.ts';
import type { Session } from './sessions.ts';
import type { AnswerForm } from './forms.ts';

export interface ApiContext {
  state: ServiceState;
  req: IncomingMessage;
  params: Record<string, string>;
  query: URLSearchParams;
  raw: Buffer;
  session: Session | null;
  /** How the caller's answers are spelled. */
  form: AnswerForm;
  json(): JsonObject;
  /** The signed-in caller, or a 401. */
  user(): Session;
}

export type ApiHandler = (ctx: ApiContext) => Reply | Promise<Reply>;

/**
 * A handler with what it needs checked before it runs, in this order: a session (else 401),
 * then a JSON object body (else 400). Checking here keeps the order the same on every path.
 */
export interface ApiRoute {
  handler: ApiHandler;
  session: boolean;
  body: boolean;
  /** An address handed out to be opened by any browser (a link), not called by the client. */
  link?: boolean;
}

export const publicJson = (handler: ApiHandler): ApiRoute => ({
  handler,
  session: false,
  body: true,
});
export const publicPlain = (handler: ApiHandler): ApiRoute => ({
  handler,
  session: false,
  body: false,
});
export const userJson = (handler: ApiHandler): ApiRoute => ({ handler, session: true, body: true });
export const publicLink = (handler: ApiHandler): ApiRoute => ({
  handler,
  session: false,
  body: false,
  link: true,
});
export const userPlain = (handler: ApiHandler): ApiRoute => ({
  handler,
  session: true,
  body: false,
});

export function makeContext(
  state: ServiceState,
  req: IncomingMessage,
  params: Record<string, string>,
  query: URLSearchParams,
  raw: Buffer,
  session: Session | null,
  form: AnswerForm,
): ApiContext {
  let parsed: JsonObject | undefined;
  return {
    state,
    req,
    params,
    query,
    raw,
    session,
    form,
    json() {
      parsed ??= parseJsonObject(raw);
      return parsed;
    },
    user() {
      if (!session) throw unauthorized();
      return session;
    },
  };
}
