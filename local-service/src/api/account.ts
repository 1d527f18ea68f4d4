// The signed-in account: profile with storage figures and sharing keys, password change (with
// the current verifier, or right after recovery verify), sharing-key registration and the
// backup heartbeat.
import type { Router } from '../http/router.ts';
import { noContent, ok } from '../http/reply.ts';
import { HttpError, badRequest, conflict, unauthorized } from '../http/errors.ts';
import { nip19 } from 'nostr-tools';
import { hashVerifier, verifierMatches } from '../secrets.ts';
import { userJson, userPlain, type ApiHandler, type ApiRoute } from './context.ts';
import { usedStorage, userByEmail, userById, type UserRow } from './users.ts';
import * as v from './validate.ts';

export function currentUser(ctx: Parameters<ApiHandler>[0]): UserRow {
  const user = userById(ctx.state.db, ctx.user().userId);
  if (!user) throw unauthorized();
  return user;
}

function profileOf(ctx: Parameters<ApiHandler>[0], user: UserRow): Record<string, unknown> {
  const profile: Record<string, unknown> = {
    user_id: user.id,
    email: user.email,
    npub: user.npub,
    max_storage_size: user.max_storage_size,
    used_storage_size: usedStorage(ctx.state.db, user.id),
    single_device_session: user.single_device_session === 1,
    created_at: user.created_at,
  };
  if (user.x25519_public_key !== null) {
    profile.x25519_public_key = user.x25519_public_key;
    profile.encrypted_x25519_privkey = user.encrypted_x25519_privkey;
  }
  return profile;
}

const getProfile: ApiHandler = (ctx) => ok(profileOf(ctx, currentUser(ctx)));

const patchProfile: ApiHandler = (ctx) => {
  const user = currentUser(ctx);
  const body = ctx.json();
  const known = new Set(['single_device_session']);
  const unknown = Object.keys(body).filter((k) => !known.has(k));
  if (unknown.length > 0) throw badRequest(`Field '${unknown[0]}' cannot be changed here`);
  if (v.field(body, 'single_device_session') === undefined) throw badRequest('Nothing to change');
  const single = v.boolean(body, 'single_device_session');
  ctx.state.db
    .prepare('UPDATE users SET single_device_session = ? WHERE id = ?')
    .run(single ? 1 : 0, user.id);
  return ok(profileOf(ctx, userById(ctx.state.db, user.id)!));
};

const changePassword: ApiHandler = (ctx) => {
  const session = ctx.user();
  const user = currentUser(ctx);
  const body = ctx.json();
  const recoveryFlow =
    v.field(body, 'recovery_flow') === undefined ? false : v.boolean(body, 'recovery_flow');
  const next = {
    auth_key: v.hex(body, 'new_auth_key', 64),
    public_salt: v.hex(body, 'new_public_salt', 64),
    encrypted_efk_hex: v.base64(body, 'new_encrypted_efk_hex', 40),
    salt_hex_efk: v.base64(body, 'new_salt_hex_efk', 16),
  };
  if (recoveryFlow) {
    const windowMs = ctx.state.settings.recoveryWindowSeconds * 1000;
    if (session.kind !== 'recovery' || Date.now() - session.createdAt > windowMs) {
      throw new HttpError(
        403,
        'A password reset without the current password needs a fresh recovery sign-in.',
      );
    }
  } else {
    const current = v.hex(body, 'current_auth_key', 64);
    if (!verifierMatches(current, user.auth_hash))
      throw new HttpError(403, 'Current password is incorrect.');
  }
  ctx.state.db.transaction(() => {
    ctx.state.db
      .prepare(
        'UPDATE users SET public_salt = ?, auth_hash = ?, encrypted_efk_hex = ?, salt_hex_efk = ? WHERE id = ?',
      )
      .run(
        next.public_salt,
        hashVerifier(next.auth_key),
        next.encrypted_efk_hex,
        next.salt_hex_efk,
        user.id,
      );
    // The recovery session's privilege is spent once the password is set.
    ctx.state.db
      .prepare("UPDATE sessions SET kind = 'login' WHERE id_hash = ?")
      .run(session.idHash);
  })();
  return ok({ ok: true });
};

const registerX25519: ApiHandler = (ctx) => {
  const user = currentUser(ctx);
  const body = ctx.json();
  const publicKey = v.base64(body, 'public_key', 32);
  const privateKey = v.base64(body, 'encrypted_privkey', 72);
  const salt = v.hex(body, 'salt', 32);
  // Shares already made to the registered key would become unreadable if it were replaced.
  if (user.x25519_public_key !== null && user.encrypted_x25519_privkey !== null) {
    throw conflict('A sharing key pair is already registered for this account.');
  }
  ctx.state.db
    .prepare(
      'UPDATE users SET x25519_public_key = ?, encrypted_x25519_privkey = ?, x25519_salt = ? WHERE id = ?',
    )
    .run(publicKey, privateKey, salt, user.id);
  return ok({ ok: true, x25519_public_key: publicKey });
};

const heartbeat: ApiHandler = (ctx) => {
  const user = currentUser(ctx);
  const body = ctx.json();
  const report = {
    device_id: v.nonEmptyText(body, 'device_id', 200),
    device_name: v.text(body, 'device_name', 200),
    platform: v.text(body, 'platform', 64),
    app_version: v.text(body, 'app_version', 64),
    watched_count: v.integer(body, 'watched_count', 0),
    queued_count: v.integer(body, 'queued_count', 0),
    folder_id_in_vault: v.text(body, 'folder_id_in_vault', 200),
  };
  ctx.state.db
    .prepare(
      `INSERT INTO devices (user_id, device_id, report, received_at) VALUES (?, ?, ?, ?)
       ON CONFLICT (user_id, device_id) DO UPDATE SET report = excluded.report, received_at = excluded.received_at`,
    )
    .run(user.id, report.device_id, JSON.stringify(report), new Date().toISOString());
  return noContent();
};

/**
 * Another account's public keys by its e-mail: the chat key (both spellings) and the sharing key.
 * No such account is an answer, not an error: `found` says it.
 */
const lookupUser: ApiHandler = (ctx) => {
  currentUser(ctx);
  const user = userByEmail(ctx.state.db, v.email(ctx.json()));
  if (!user) return ok({ found: false });
  const answer: Record<string, unknown> = { found: true, user_id: user.id, npub: user.npub };
  try {
    const decoded = nip19.decode(user.npub);
    if (decoded.type === 'npub') answer.public_key = decoded.data;
  } catch {
    // Registration checks only the form of the text; one that does not decode has no hex key.
  }
  if (user.x25519_public_key !== null) answer.x25519_public_key = user.x25519_public_key;
  return ok(answer);
};

export function addAccountRoutes(router: Router<ApiRoute>): void {
  router
    .add('GET', 'account/profile', userPlain(getProfile))
    .add('PATCH', 'account/profile', userJson(patchProfile))
    .add('POST', 'account/password', userJson(changePassword))
    .add('POST', 'account/x25519-keys', userJson(registerX25519))
    .add('POST', 'account/backup-heartbeat', userJson(heartbeat))
    .add('POST', 'users/lookup', userJson(lookupUser));
}
