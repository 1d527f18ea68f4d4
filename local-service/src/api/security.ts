// The account's security settings: its second factors, its passkeys and its sign-in sessions.
// Every account keeps one second factor: e-mail codes can be turned off only while a passkey is
// enrolled, and the last passkey cannot go while e-mail codes are off. Changing the second
// factors needs a session that proved the password recently (403 otherwise, so the page asks for
// it again). Ending a session deletes it here, so its cookie is refused from its next request on.
import type { Router } from '../http/router.ts';
import { ok } from '../http/reply.ts';
import { HttpError, badRequest, notFound } from '../http/errors.ts';
import { newId } from '../secrets.ts';
import { userJson, userPlain, type ApiContext, type ApiHandler, type ApiRoute } from './context.ts';
import { currentUser } from './account.ts';
import * as v from './validate.ts';

const passkeyCount = (ctx: ApiContext, userId: string) =>
  (
    ctx.state.db.prepare('SELECT COUNT(*) AS n FROM passkeys WHERE user_id = ?').get(userId) as {
      n: number;
    }
  ).n;

function activeFactors(ctx: ApiContext, userId: string, mfaEmail: boolean): string[] {
  const active: string[] = [];
  if (mfaEmail) active.push('email');
  if (passkeyCount(ctx, userId) > 0) active.push('passkey');
  return active;
}

const passkeyRequired = () =>
  new HttpError(
    409,
    'A passkey is required before email 2FA can be turned off.',
    'passkey_required',
  );

const getMfa: ApiHandler = (ctx) => {
  const user = currentUser(ctx);
  return ok({ active: activeFactors(ctx, user.id, user.mfa_email === 1) });
};

const patchMfa: ApiHandler = (ctx) => {
  const session = ctx.user();
  const user = currentUser(ctx);
  const enabled = v.boolean(ctx.json(), 'enabled');
  if (Date.now() - session.createdAt >= ctx.state.settings.freshAuthSeconds * 1000) {
    throw new HttpError(403, 'fresh authentication required');
  }
  if (!enabled && passkeyCount(ctx, user.id) === 0) throw passkeyRequired();
  ctx.state.db.prepare('UPDATE users SET mfa_email = ? WHERE id = ?').run(enabled ? 1 : 0, user.id);
  return ok({ active: activeFactors(ctx, user.id, enabled) });
};

const listCredentials: ApiHandler = (ctx) => {
  const rows = ctx.state.db
    .prepare('SELECT id, created_at FROM passkeys WHERE user_id = ? ORDER BY created_at, rowid')
    .all(ctx.user().userId) as { id: string; created_at: string }[];
  return ok({ credentials: rows.map((r) => ({ credential_id: r.id, created_at: r.created_at })) });
};

const deleteCredential: ApiHandler = (ctx) => {
  const user = currentUser(ctx);
  const id = ctx.params.id!;
  const owned = ctx.state.db
    .prepare('SELECT 1 FROM passkeys WHERE id = ? AND user_id = ?')
    .get(id, user.id);
  if (!owned) throw notFound('Credential not found.');
  if (user.mfa_email !== 1 && passkeyCount(ctx, user.id) === 1) {
    throw new HttpError(
      409,
      'Turn email 2FA on before deleting your last passkey.',
      'second_factor_required',
    );
  }
  ctx.state.db.prepare('DELETE FROM passkeys WHERE id = ? AND user_id = ?').run(id, user.id);
  return ok({ ok: true });
};

/** The address with its last part hidden: enough to tell networks apart, not to locate anyone. */
export function maskedAddress(ip: string | null): string | undefined {
  if (!ip) return undefined;
  const v4 = /^(?:::ffff:)?(\d+)\.(\d+)\.(\d+)\.\d+$/.exec(ip);
  if (v4) return `${v4[1]}.${v4[2]}.${v4[3]}.***`;
  const groups = ip.split(':').filter((g) => g !== '');
  return groups.length > 0 ? `${groups.slice(0, 3).join(':')}:***` : undefined;
}

interface SessionRow {
  id_hash: string;
  public_id: string | null;
  ip_address: string | null;
  last_seen_at: number;
}

function sessionsOf(ctx: ApiContext, userId: string): SessionRow[] {
  const rows = ctx.state.db
    .prepare(
      'SELECT id_hash, public_id, ip_address, last_seen_at FROM sessions WHERE user_id = ? AND expires_at > ? ORDER BY created_at',
    )
    .all(userId, Date.now()) as SessionRow[];
  // Sessions kept from before public identifiers existed get one the first time they are listed.
  for (const row of rows) {
    if (row.public_id !== null) continue;
    row.public_id = newId();
    ctx.state.db
      .prepare('UPDATE sessions SET public_id = ? WHERE id_hash = ?')
      .run(row.public_id, row.id_hash);
  }
  return rows;
}

const listSessions: ApiHandler = (ctx) => {
  const session = ctx.user();
  const sessions = sessionsOf(ctx, session.userId).map((row) => {
    const masked = maskedAddress(row.ip_address);
    return {
      session_id: row.public_id,
      ...(masked ? { ip_address_masked: masked } : {}),
      last_active: new Date(row.last_seen_at).toISOString(),
      is_current: row.id_hash === session.idHash,
    };
  });
  return ok({ sessions });
};

const deleteSessions: ApiHandler = (ctx) => {
  const session = ctx.user();
  const ids = v.field(ctx.json(), 'session_ids');
  if (
    !Array.isArray(ids) ||
    ids.length === 0 ||
    !ids.every((id) => typeof id === 'string' && id.length > 0 && id.length <= 64)
  ) {
    throw badRequest("Field 'session_ids' must be a non-empty list of session identifiers");
  }
  const remove = ctx.state.db.prepare('DELETE FROM sessions WHERE public_id = ? AND user_id = ?');
  const ended = ctx.state.db.transaction(() =>
    ids.reduce((n, id: string) => n + remove.run(id, session.userId).changes, 0),
  )();
  if (ended === 0) throw notFound('Session not found.');
  return ok({ ok: true, ended });
};

export function addSecurityRoutes(router: Router<ApiRoute>): void {
  router
    .add('GET', 'account/mfa', userPlain(getMfa))
    .add('PATCH', 'account/mfa', userJson(patchMfa))
    .add('GET', 'account/sessions', userPlain(listSessions))
    .add('DELETE', 'account/sessions', userJson(deleteSessions))
    .add('GET', 'webauthn/credentials', userPlain(listCredentials))
    .add('DELETE', 'webauthn/credentials/:id', userPlain(deleteCredential));
}
