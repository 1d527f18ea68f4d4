// The account's privacy paths and the contact form: consent records, data exports, the account
// deletion with its cancellation window. A scheduled deletion keeps the account, its sessions
// and its files until the window ends, so the user can sign in and cancel; only then is the
// account removed, which takes everything that belongs to it along.
import { createHmac, pbkdf2Sync, timingSafeEqual } from 'node:crypto';
import type { Router } from '../http/router.ts';
import { ok } from '../http/reply.ts';
import { HttpError, badRequest, conflict, notFound } from '../http/errors.ts';
import { verifierMatches } from '../secrets.ts';
import type { ServiceState } from '../state.ts';
import {
  publicJson,
  publicLink,
  userJson,
  userPlain,
  type ApiContext,
  type ApiHandler,
  type ApiRoute,
} from './context.ts';
import { currentUser } from './account.ts';
import type { UserRow } from './users.ts';
import * as v from './validate.ts';

export const deletionPhrase = 'DELETE MY ACCOUNT';
const defaultSupportEmail = 'support@quorvane.localhost';
// The client's login verifier: PBKDF2-SHA256 of the password over the account's public salt.
const authKeyIterations = 200000;

/** Removes the accounts whose deletion window has ended (rows that belong to them go with them). */
export function purgeDueDeletions(state: ServiceState, now = Date.now()): void {
  state.db
    .prepare('DELETE FROM users WHERE deletion_due_at IS NOT NULL AND deletion_due_at <= ?')
    .run(now);
}

const optionalBoolean = (body: Record<string, unknown>, name: string): boolean | null => {
  const value = v.field(body, name);
  if (value === undefined || value === null) return null;
  if (typeof value !== 'boolean') throw badRequest(`Field '${name}' must be true, false or null`);
  return value;
};

const consentKeys = ['analytics', 'marketing_emails', 'optional_cookies'] as const;

// Two body forms: the banner's flat members with the policy version, and the preferences'
// {categories: {...}}.
const recordConsent: ApiHandler = (ctx) => {
  const user = currentUser(ctx);
  const body = ctx.json();
  const categories = v.field(body, 'categories');
  let choice: Record<string, boolean | null>;
  let policy: string | null = null;
  if (categories !== undefined) {
    if (categories === null || typeof categories !== 'object' || Array.isArray(categories)) {
      throw badRequest("Field 'categories' must be an object");
    }
    choice = Object.fromEntries(
      consentKeys.map((k) => [k, optionalBoolean(categories as Record<string, unknown>, k)]),
    );
  } else {
    choice = Object.fromEntries(consentKeys.map((k) => [k, optionalBoolean(body, k)]));
    policy = v.text(body, 'policy_version_hash', 200);
  }
  ctx.state.db
    .prepare(
      'INSERT INTO consent_records (user_id, choice, policy_version_hash, recorded_at) VALUES (?, ?, ?, ?)',
    )
    .run(user.id, JSON.stringify(choice), policy, new Date().toISOString());
  return ok({ ok: true, ...choice });
};

interface ExportRow {
  seq: number;
  requested_at: string;
  ready_at: number;
  content: string;
}

function exportContent(ctx: ApiContext, user: UserRow): string {
  const db = ctx.state.db;
  const consent = db
    .prepare(
      'SELECT choice, policy_version_hash, recorded_at FROM consent_records WHERE user_id = ? ORDER BY seq',
    )
    .all(user.id);
  const sessions = db
    .prepare('SELECT kind, created_at, last_seen_at, expires_at FROM sessions WHERE user_id = ?')
    .all(user.id);
  return JSON.stringify(
    {
      account: {
        user_id: user.id,
        email: user.email,
        created_at: user.created_at,
        max_storage_size: user.max_storage_size,
      },
      consent_records: consent,
      sessions,
    },
    null,
    2,
  );
}

// The download address is a capability: the export's number with a MAC of it under the
// stand-in's signing key, so nothing guessable opens another account's export.
function exportToken(ctx: ApiContext, seq: number): string {
  return createHmac('sha256', ctx.state.keys.urlSigning)
    .update(`export ${seq}`)
    .digest('base64url');
}

function exportUrl(ctx: ApiContext, seq: number): string {
  return `http://${ctx.req.headers.host ?? '127.0.0.1'}/apiv2/account/export/files/${seq}/${exportToken(ctx, seq)}`;
}

const readExport: ApiHandler = (ctx) => {
  const user = currentUser(ctx);
  const row = ctx.state.db
    .prepare(
      'SELECT seq, requested_at, ready_at, content FROM exports WHERE user_id = ? ORDER BY seq DESC LIMIT 1',
    )
    .get(user.id) as ExportRow | undefined;
  if (!row) return ok({ last_export: null });
  const ready = row.ready_at <= Date.now();
  return ok({
    last_export: {
      requested_at: row.requested_at,
      status: ready ? 'ready' : 'pending',
      ...(ready ? { download_url: exportUrl(ctx, row.seq) } : {}),
    },
  });
};

const requestExport: ApiHandler = (ctx) => {
  const user = currentUser(ctx);
  const now = Date.now();
  const readyAt = now + ctx.state.settings.exportReadySeconds * 1000;
  ctx.state.db
    .prepare('INSERT INTO exports (user_id, requested_at, ready_at, content) VALUES (?, ?, ?, ?)')
    .run(user.id, new Date(now).toISOString(), readyAt, exportContent(ctx, user));
  ctx.state.outbox.notify(
    user.email,
    'export',
    'Your Quorvane data export',
    'Your data export is being prepared.',
  );
  return ok({ ok: true, estimated_ready_at: new Date(readyAt).toISOString() }, 202);
};

const downloadExport: ApiHandler = (ctx) => {
  const seq = Number(ctx.params.seq);
  const token = ctx.params.token ?? '';
  const want = Number.isSafeInteger(seq) ? exportToken(ctx, seq) : '';
  if (
    want === '' ||
    token.length !== want.length ||
    !timingSafeEqual(Buffer.from(token), Buffer.from(want))
  ) {
    throw notFound('No such export.');
  }
  const row = ctx.state.db
    .prepare('SELECT ready_at, content FROM exports WHERE seq = ?')
    .get(seq) as { ready_at: number; content: string } | undefined;
  if (!row || row.ready_at > Date.now()) throw notFound('No such export.');
  return {
    status: 200,
    bytes: Buffer.from(row.content),
    headers: {
      'Content-Type': 'application/json',
      'Content-Disposition': 'attachment; filename="quorvane-export.json"',
    },
  };
};

const scheduleDeletion: ApiHandler = (ctx) => {
  const user = currentUser(ctx);
  const body = ctx.json();
  const password = v.text(body, 'password', 1024);
  const phrase = v.text(body, 'confirmation_phrase', 200);
  const confirmation = v.text(body, 'confirmation', 200);
  if (phrase !== deletionPhrase || confirmation !== deletionPhrase) {
    throw badRequest(`Type ${deletionPhrase} to confirm.`);
  }
  const authKey = pbkdf2Sync(
    Buffer.from(password, 'utf8'),
    Buffer.from(user.public_salt, 'hex'),
    authKeyIterations,
    32,
    'sha256',
  );
  if (!verifierMatches(authKey.toString('hex'), user.auth_hash))
    throw new HttpError(403, 'Incorrect password.');
  if (user.deletion_due_at !== null) throw conflict('Account deletion is already scheduled.');
  const due = Date.now() + ctx.state.settings.deletionWindowSeconds * 1000;
  ctx.state.db.prepare('UPDATE users SET deletion_due_at = ? WHERE id = ?').run(due, user.id);
  return ok({ ok: true, scheduled_hard_deletion_at: new Date(due).toISOString() });
};

const cancelDeletion: ApiHandler = (ctx) => {
  const user = currentUser(ctx);
  if (user.deletion_due_at === null) throw conflict('No account deletion is scheduled.');
  ctx.state.db.prepare('UPDATE users SET deletion_due_at = NULL WHERE id = ?').run(user.id);
  return ok({ ok: true, cancelled: true });
};

const contact: ApiHandler = (ctx) => {
  const body = ctx.json();
  const name = v.nonEmptyText(body, 'name', 200);
  const from = v.email(body);
  const subject = v.nonEmptyText(body, 'subject', 300);
  const message = v.nonEmptyText(body, 'message', 20000);
  if (name.trim().length < 2) throw badRequest("Field 'name' is too short");
  if (message.trim().length < 10) throw badRequest("Field 'message' is too short");
  const to = ctx.state.options.supportEmail ?? defaultSupportEmail;
  ctx.state.outbox.notify(to, 'contact', subject, `From: ${name} <${from}>\n\n${message}`);
  return ok({ ok: true });
};

export function addPrivacyRoutes(router: Router<ApiRoute>): void {
  router
    .add('PATCH', 'account/consent', userJson(recordConsent))
    .add('GET', 'account/export', userPlain(readExport))
    .add('POST', 'account/export', userPlain(requestExport))
    .add('GET', 'account/export/files/:seq/:token', publicLink(downloadExport))
    .add('DELETE', 'account', userJson(scheduleDeletion))
    .add('POST', 'account/deletion/cancel', userPlain(cancelDeletion))
    .add('POST', 'contact', publicJson(contact));
}
