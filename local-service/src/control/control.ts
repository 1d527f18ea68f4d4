// The control interface for tests, on its own loopback port: the e-mail outbox, fault switches,
// the request log, settings (URL lifetimes, the bucket's ETag exposure, quotas), seeding of
// accounts, reading stored objects, and reset. It refuses anything a web page could send
// (an Origin header, a non-JSON body, a foreign Host), so only local tools can drive it.
import type { IncomingMessage, ServerResponse } from 'node:http';
import type { ServiceState, Settings } from '../state.ts';
import { defaultSettings } from '../state.ts';
import { Router } from '../http/router.ts';
import { parseJsonObject, readBody, type JsonObject } from '../http/body.ts';
import { HttpError, badRequest, notFound } from '../http/errors.ts';
import { failure, noContent, ok, writeReply, type Reply } from '../http/reply.ts';
import { clearDb } from '../store/db.ts';
import { accountFields, createAccount } from '../api/auth.ts';
import { userByEmail } from '../api/users.ts';
import * as v from '../api/validate.ts';
import { answerFormSettings } from '../api/forms.ts';
import { readStored } from '../storage/files.ts';
import { relayModes, type ChatRelay } from '../chat/relay.ts';
import { blobModes, type LocalBlobServer } from '../chat/blob-server.ts';

/** Settings that take one of a few words. */
const wordSettings: Record<string, readonly string[]> = { answerForm: answerFormSettings };

interface ControlContext {
  state: ServiceState;
  params: Record<string, string>;
  query: URLSearchParams;
  json(): JsonObject;
}

type ControlHandler = (ctx: ControlContext) => Reply | Promise<Reply>;

function nth<T>(list: T[], index: string | undefined, what: string): T {
  const item = /^\d+$/.test(index ?? '') ? list[Number(index)] : undefined;
  if (!item) throw notFound(`No ${what} ${index}`);
  return item;
}

function modeOf<T extends string>(body: JsonObject, modes: readonly T[]): T {
  const mode = body.mode;
  if (typeof mode !== 'string' || !modes.includes(mode as T))
    throw badRequest(`Field 'mode' must be one of ${modes.join(', ')}`);
  return mode as T;
}

const relayJson = (r: ChatRelay) => ({
  url: r.url,
  mode: r.mode,
  events: r.events.length,
  subscriptions: r.subscriptions,
  authenticated: r.authenticated,
});
const blobServerJson = (b: LocalBlobServer) => ({
  origin: b.origin,
  mirrorOrigin: b.mirrorOrigin,
  mode: b.mode,
  uploads: b.uploads,
});

function patchSettings(settings: Settings, body: JsonObject): void {
  for (const [name, value] of Object.entries(body)) {
    const current = (settings as unknown as Record<string, unknown>)[name];
    if (current === undefined) throw badRequest(`Unknown setting '${name}'`);
    const words = wordSettings[name];
    if (words) {
      if (typeof value !== 'string' || !words.includes(value)) {
        throw badRequest(`Setting '${name}' must be one of ${words.join(', ')}`);
      }
    } else if (typeof current === 'boolean') {
      if (typeof value !== 'boolean') throw badRequest(`Setting '${name}' must be true or false`);
    } else if (typeof value !== 'number' || !Number.isFinite(value) || value < 0) {
      throw badRequest(`Setting '${name}' must be a number of at least 0`);
    }
    (settings as unknown as Record<string, unknown>)[name] = value;
  }
}

function seedAccount(ctx: ControlContext): Reply {
  const body = ctx.json();
  const email = v.email(body);
  if (userByEmail(ctx.state.db, email))
    throw new HttpError(409, 'An account with this email already exists.');
  const user = createAccount(ctx, email, accountFields(body));
  patchAccount(ctx, email);
  return ok({ user_id: user.id }, 201);
}

function patchAccount(ctx: ControlContext, email: string): Reply {
  const body = ctx.json();
  const user = userByEmail(ctx.state.db, email);
  if (!user) throw notFound('Account not found.');
  if (v.field(body, 'mfa_email') !== undefined) {
    ctx.state.db
      .prepare('UPDATE users SET mfa_email = ? WHERE id = ?')
      .run(v.boolean(body, 'mfa_email') ? 1 : 0, user.id);
  }
  if (v.field(body, 'max_storage_size') !== undefined) {
    ctx.state.db
      .prepare('UPDATE users SET max_storage_size = ? WHERE id = ?')
      .run(v.integer(body, 'max_storage_size', 0), user.id);
  }
  return ok({ user_id: user.id });
}

/** The account's stored row as it is, for checks that only verifiers and wraps were kept. */
function storedAccount(ctx: ControlContext, email: string): Reply {
  const row = ctx.state.db.prepare('SELECT * FROM users WHERE email = ? COLLATE NOCASE').get(email);
  if (!row) throw notFound('Account not found.');
  return ok({ account: row });
}

export function controlRouter(): Router<ControlHandler> {
  const router = new Router<ControlHandler>();
  router
    .add('GET', 'health', (ctx) =>
      ok({
        ok: true,
        bucketOrigin: ctx.state.bucketOrigin,
        pageOrigins: ctx.state.options.pageOrigins,
      }),
    )
    .add('GET', 'outbox', (ctx) =>
      ok({ messages: ctx.state.outbox.list(ctx.query.get('to') ?? undefined) }),
    )
    .add('DELETE', 'outbox', (ctx) => {
      ctx.state.outbox.clear();
      return noContent();
    })
    .add('GET', 'faults', (ctx) => ok({ faults: ctx.state.faults.list() }))
    .add('POST', 'faults', (ctx) => ok(ctx.state.faults.add(ctx.json()), 201))
    .add('DELETE', 'faults', (ctx) => {
      ctx.state.faults.clear();
      return noContent();
    })
    .add('DELETE', 'faults/:id', (ctx) => {
      if (!ctx.state.faults.remove(Number(ctx.params.id))) throw notFound('No such fault');
      return noContent();
    })
    .add('GET', 'requests', (ctx) => {
      const since = Number(ctx.query.get('since') ?? 0);
      if (!Number.isInteger(since) || since < 0)
        throw badRequest('Query since must be a sequence number');
      const target = ctx.query.get('target');
      const entries = ctx.state.log
        .list(since)
        .filter((e) => target === null || e.target === target);
      return ok({ requests: entries });
    })
    .add('DELETE', 'requests', (ctx) => {
      ctx.state.log.clear();
      return noContent();
    })
    .add('GET', 'settings', (ctx) => ok(ctx.state.settings))
    .add('PATCH', 'settings', async (ctx) => {
      const before = ctx.state.settings.exposeEtag;
      patchSettings(ctx.state.settings, ctx.json());
      if (ctx.state.settings.exposeEtag !== before) await applyBucketCors(ctx.state);
      return ok(ctx.state.settings);
    })
    .add('POST', 'accounts', seedAccount)
    .add('PATCH', 'accounts/:email', (ctx) => patchAccount(ctx, ctx.params.email!))
    .add('GET', 'accounts/:email', (ctx) => storedAccount(ctx, ctx.params.email!))
    .add('GET', 'devices', (ctx) => {
      const rows = ctx.state.db
        .prepare('SELECT user_id, report, received_at FROM devices')
        .all() as {
        user_id: string;
        report: string;
        received_at: string;
      }[];
      return ok({
        devices: rows.map((r) => ({
          user_id: r.user_id,
          received_at: r.received_at,
          ...JSON.parse(r.report),
        })),
      });
    })
    .add('GET', 'items', (ctx) => {
      const rows = ctx.state.db
        .prepare(
          `SELECT i.id, u.email, i.parent_id, i.is_folder, i.file_name, i.file_type, i.file_size,
                  i.encrypted_file_key, i.encrypted_file_key_salt, i.deleted
           FROM items i JOIN users u ON u.id = i.user_id ORDER BY i.seq`,
        )
        .all() as Record<string, unknown>[];
      const email = ctx.query.get('email')?.toLowerCase();
      const items = rows
        .filter((r) => email === undefined || String(r.email).toLowerCase() === email)
        .map((r) => ({ ...r, is_folder: r.is_folder === 1, deleted: r.deleted === 1 }));
      return ok({ items });
    })
    .add('POST', 'identity/account', (ctx) => {
      const body = ctx.json();
      const email = v.email(body);
      ctx.state.identity.account = {
        sub: v.optionalText(body, 'sub', 255) ?? `sub-${email}`,
        email,
        email_verified:
          v.field(body, 'email_verified') === undefined ? true : v.boolean(body, 'email_verified'),
        name: v.optionalText(body, 'name', 255) ?? email,
      };
      if (v.field(body, 'token_ttl_seconds') !== undefined) {
        ctx.state.identity.tokenTtlSeconds = v.integer(body, 'token_ttl_seconds', 0);
      }
      return ok({ account: ctx.state.identity.account });
    })
    .add('GET', 'identity/requests', (ctx) => ok({ requests: ctx.state.identity.requests }))
    .add('POST', 'identity/token', (ctx) => {
      const body = ctx.json();
      const account = ctx.state.identity.account;
      if (!account) throw badRequest('No account chosen');
      return ok({
        id_token: ctx.state.identity.idToken(
          account,
          v.optionalText(body, 'audience', 512) ?? ctx.state.identity.clientId,
          v.optionalText(body, 'issuer', 512),
        ),
      });
    })
    .add('GET', 'passkeys/:email', (ctx) => {
      const user = userByEmail(ctx.state.db, ctx.params.email!);
      if (!user) throw notFound('Account not found.');
      const rows = ctx.state.db
        .prepare('SELECT id, counter, created_at FROM passkeys WHERE user_id = ?')
        .all(user.id);
      return ok({ passkeys: rows });
    })
    // A share whose time has run out, without a test waiting for the clock.
    .add('POST', 'shares/:id/expire', (ctx) => {
      const changed = ctx.state.db
        .prepare('UPDATE shares SET expires_at = ? WHERE id = ?')
        .run(Math.floor(Date.now() / 1000), ctx.params.id!).changes;
      if (changed === 0) throw notFound('Share not found.');
      return noContent();
    })
    .add('GET', 'relays', (ctx) => ok({ relays: ctx.state.relays.map(relayJson) }))
    .add('PUT', 'relays/:index/mode', (ctx) => {
      const relay = nth(ctx.state.relays, ctx.params.index, 'relay');
      const mode = modeOf(ctx.json(), relayModes);
      try {
        relay.setMode(mode);
      } catch (error) {
        // The independent relay has fewer modes than the stand-in's own.
        throw new HttpError(409, error instanceof Error ? error.message : String(error));
      }
      return ok(relayJson(relay));
    })
    .add('GET', 'relays/:index/events', (ctx) =>
      ok({ events: nth(ctx.state.relays, ctx.params.index, 'relay').events }),
    )
    .add('GET', 'blob-servers', (ctx) => ok({ servers: ctx.state.blobServers.map(blobServerJson) }))
    .add('PUT', 'blob-servers/:index/mode', (ctx) => {
      const server = nth(ctx.state.blobServers, ctx.params.index, 'blob server');
      server.mode = modeOf(ctx.json(), blobModes);
      return ok(blobServerJson(server));
    })
    .add('GET', 'blob-servers/:index/blobs', (ctx) => {
      const blobs = [...nth(ctx.state.blobServers, ctx.params.index, 'blob server').blobs.values()];
      return ok({
        blobs: blobs.map((b) => ({
          sha256: b.sha256,
          type: b.type,
          size: b.bytes.length,
          uploader: b.uploader,
        })),
      });
    })
    .add('POST', 'reset', async (ctx) => {
      ctx.state.settings = defaultSettings();
      ctx.state.faults.clear();
      // Before the log is emptied, so the bucket's new rules leave no entry behind.
      await applyBucketCors(ctx.state);
      for (const relay of ctx.state.relays) relay.reset();
      for (const server of ctx.state.blobServers) server.reset();
      clearDb(ctx.state.db);
      ctx.state.outbox.clear();
      ctx.state.log.clear();
      ctx.state.identity.reset();
      ctx.state.front?.reset();
      return noContent();
    });
  return router;
}

/** On S3 the bucket's own CORS rules say whether the page may read the ETag. */
async function applyBucketCors(state: ServiceState): Promise<void> {
  await state.s3?.applyCors(state.options.pageOrigins, state.settings.exposeEtag);
}

/** GET /objects/<key>: the stored bytes of an object, for checks that only sealed bytes arrived. */
async function storedObject(state: ServiceState, key: string): Promise<Reply> {
  const row = await readStored(state, key);
  if (!row) throw notFound('No such object');
  return { status: 200, bytes: row.data, headers: { ETag: row.etag } };
}

export function handleControl(state: ServiceState, router: Router<ControlHandler>) {
  return async (req: IncomingMessage, res: ServerResponse): Promise<void> => {
    let reply: Reply;
    try {
      const method = req.method ?? 'GET';
      const url = new URL(req.url ?? '/', 'http://127.0.0.1');
      const host = req.headers.host ?? '';
      if (!/^(127\.0\.0\.1|localhost)(:\d+)?$/.test(host))
        throw new HttpError(403, 'Control port: foreign Host');
      if (req.headers.origin !== undefined)
        throw new HttpError(403, 'Control port: not for web pages');
      const raw = await readBody(req, 1024 * 1024);
      if (raw.length > 0 && !(req.headers['content-type'] ?? '').startsWith('application/json')) {
        throw new HttpError(415, 'Control port: bodies must be application/json');
      }
      const path = url.pathname.replace(/^\/+/, '');
      if (method === 'GET' && path.startsWith('objects/')) {
        reply = await storedObject(state, decodeURIComponent(path.slice('objects/'.length)));
      } else {
        const match = router.match(method, path);
        if (!match) {
          throw new HttpError(
            501,
            `Not implemented by the control port: ${method} ${url.pathname}`,
            undefined,
            {
              code: 'not_implemented',
            },
          );
        }
        let parsed: JsonObject | undefined;
        reply = await match.handler({
          state,
          params: match.params,
          query: url.searchParams,
          json: () => (parsed ??= parseJsonObject(raw)),
        });
      }
    } catch (e) {
      reply = failure(e);
    }
    writeReply(res, reply, {});
  };
}
