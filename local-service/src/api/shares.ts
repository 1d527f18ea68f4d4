// Shares of one file: to another account (the item key wrapped for that account's X25519 key)
// or by password link (the item key wrapped under an Argon2id key). The stand-in keeps exactly
// what the page sends (wrapped keys, salts, the parameters) and never sees a name, a key or a
// password. Expiry and revocation are decided here: a refused share answers 410 with the code
// share_expired or share_revoked in its body. A user share with require_passkey releases its
// wrapped key only after a passkey assertion of the recipient.
import type { Router } from '../http/router.ts';
import { noContent, ok, type Reply } from '../http/reply.ts';
import { HttpError, badRequest, forbidden, notFound } from '../http/errors.ts';
import type { JsonObject } from '../http/body.ts';
import { newId } from '../secrets.ts';
import { downloadUrl } from '../storage/files.ts';
import type { ServiceState } from '../state.ts';
import {
  publicPlain,
  userJson,
  userPlain,
  type ApiContext,
  type ApiHandler,
  type ApiRoute,
} from './context.ts';
import { itemOf } from './items.ts';
import { assertionOf, assertionOptions, verifyAssertion } from './passkeys.ts';
import { userById } from './users.ts';
import * as v from './validate.ts';

interface ShareRow {
  id: string;
  owner_id: string;
  file_id: string;
  mode: 'user' | 'password';
  recipient_id: string | null;
  ephemeral_pubkey: string | null;
  wrapped_key: string;
  salt: string | null;
  kdf_params: string | null;
  expires_at: number;
  require_passkey: number;
  revoked: number;
  created_at: string;
}

const nowSeconds = () => Math.floor(Date.now() / 1000);

const shareOf = (state: ServiceState, id: string) =>
  state.db.prepare('SELECT * FROM shares WHERE id = ?').get(id) as ShareRow | undefined;

const shareNotFound = () => notFound('Share not found');

/** A share that may still be opened: known, not revoked, not expired. */
function liveShare(state: ServiceState, id: string): ShareRow {
  const share = shareOf(state, id);
  if (!share) throw shareNotFound();
  if (share.revoked)
    throw new HttpError(410, 'This share was revoked by its sender.', 'share_revoked');
  if (share.expires_at <= nowSeconds())
    throw new HttpError(410, 'This share has expired.', 'share_expired');
  return share;
}

/** The sealed file of a share: its presigned URL and its sealed name. */
async function sharedFile(state: ServiceState, share: ShareRow) {
  const item = itemOf(state.db, share.owner_id, share.file_id);
  if (!item || item.is_folder) throw notFound('The shared file no longer exists');
  return {
    url: await downloadUrl(state, `vault/${item.id}`),
    file_name_ciphertext: item.file_name,
  };
}

function kdfParams(body: JsonObject): string {
  const value = v.field(body, 'kdf_params');
  if (typeof value !== 'object' || value === null || Array.isArray(value))
    throw badRequest("Field 'kdf_params' must be an object");
  const params = value as JsonObject;
  return JSON.stringify({
    alg: v.nonEmptyText(params, 'alg', 32),
    mem_kib: v.integer(params, 'mem_kib', 1),
    time: v.integer(params, 'time', 1),
    par: v.integer(params, 'par', 1),
  });
}

const createShare: ApiHandler = (ctx) => {
  const { userId } = ctx.user();
  const body = ctx.json();
  const mode = v.field(body, 'mode');
  if (mode !== 'user' && mode !== 'password')
    throw badRequest("Field 'mode' must be 'user' or 'password'");
  const fileId = v.nonEmptyText(body, 'file_id', 200);
  const item = itemOf(ctx.state.db, userId, fileId);
  if (!item || item.deleted) throw notFound('File not found');
  if (item.is_folder) throw badRequest('Folders cannot be shared');
  const expiresAt = v.integer(body, 'expires_at', nowSeconds() + 1);
  const requirePasskey = v.boolean(body, 'require_passkey');
  const wrappedKey = v.base64(body, 'wrapped_key', 72);
  const row = {
    id: newId(),
    owner_id: userId,
    file_id: item.id,
    mode,
    recipient_id: null as string | null,
    ephemeral_pubkey: null as string | null,
    wrapped_key: wrappedKey,
    salt: null as string | null,
    kdf_params: null as string | null,
    expires_at: expiresAt,
    require_passkey: requirePasskey ? 1 : 0,
    created_at: new Date().toISOString(),
  };
  if (mode === 'user') {
    const recipient = userById(ctx.state.db, v.nonEmptyText(body, 'recipient_user_id', 200));
    if (!recipient) throw notFound('Recipient not found');
    row.recipient_id = recipient.id;
    row.ephemeral_pubkey = v.base64(body, 'ephemeral_pubkey', 32);
  } else {
    if (requirePasskey) throw badRequest('A password link cannot require a passkey');
    row.salt = v.base64(body, 'salt', 16);
    row.kdf_params = kdfParams(body);
  }
  ctx.state.db
    .prepare(
      `INSERT INTO shares (id, owner_id, file_id, mode, recipient_id, ephemeral_pubkey, wrapped_key, salt, kdf_params,
         expires_at, require_passkey, revoked, created_at)
       VALUES (@id, @owner_id, @file_id, @mode, @recipient_id, @ephemeral_pubkey, @wrapped_key, @salt, @kdf_params,
         @expires_at, @require_passkey, 0, @created_at)`,
    )
    .run(row);
  return ok({ share_id: row.id }, 201);
};

/** The caller's shares that may still be opened, as the owner ("owner_id") or the recipient. */
function activeShares(ctx: ApiContext, side: 'owner_id' | 'recipient_id'): ShareRow[] {
  return ctx.state.db
    .prepare(
      `SELECT * FROM shares WHERE ${side} = ? AND revoked = 0 AND expires_at > ? ORDER BY created_at`,
    )
    .all(ctx.user().userId, nowSeconds()) as ShareRow[];
}

const common = (s: ShareRow) => ({ share_id: s.id, file_id: s.file_id, mode: s.mode });

const ownShares: ApiHandler = (ctx) => {
  return ok({
    shares: activeShares(ctx, 'owner_id').map((s) => ({
      ...common(s),
      ...(s.recipient_id ? { recipient_user_id: s.recipient_id } : {}),
      require_passkey: s.require_passkey === 1,
      expires_at: s.expires_at,
      created_at: s.created_at,
    })),
  });
};

const receivedShares: ApiHandler = (ctx) => {
  return ok({
    shares: activeShares(ctx, 'recipient_id').map((s) => ({
      ...common(s),
      sender_user_id: s.owner_id,
      created_at: s.created_at,
      expires_at: s.expires_at,
      require_passkey: s.require_passkey === 1,
      // A passkey-bound share's key comes only with the passkey unlock.
      ...(s.require_passkey
        ? {}
        : { ephemeral_pubkey: s.ephemeral_pubkey, wrapped_key: s.wrapped_key }),
    })),
  });
};

const revokeShare: ApiHandler = (ctx) => {
  const { userId } = ctx.user();
  const share = shareOf(ctx.state, ctx.params.id!);
  if (!share || share.owner_id !== userId || share.revoked) throw shareNotFound();
  ctx.state.db.prepare('UPDATE shares SET revoked = 1 WHERE id = ?').run(share.id);
  return noContent();
};

/** What a password link's page needs before the password is typed; no session. */
const publicShare: ApiHandler = (ctx) => {
  const share = shareOf(ctx.state, ctx.params.id!);
  if (!share) throw shareNotFound();
  if (share.mode === 'user') throw forbidden('This share is private to a specific user.');
  liveShare(ctx.state, share.id);
  return ok({
    share_id: share.id,
    mode: share.mode,
    require_passkey: false,
    salt: share.salt,
    kdf_params: JSON.parse(share.kdf_params ?? '{}'),
    wrapped_key: share.wrapped_key,
    expires_at: share.expires_at,
  });
};

/** A user share is the recipient's alone; a password link anyone's who has its identifier. */
function recipientOnly(ctx: ApiContext, share: ShareRow): string {
  const userId = ctx.session?.userId;
  if (!userId) throw new HttpError(401, 'Session expired');
  if (share.recipient_id !== userId) throw shareNotFound();
  return userId;
}

const shareDownload: ApiHandler = async (ctx) => {
  const share = liveShare(ctx.state, ctx.params.id!);
  if (share.mode === 'user') {
    recipientOnly(ctx, share);
    if (share.require_passkey) throw forbidden('This share unlocks only after a passkey check.');
  }
  return ok(await sharedFile(ctx.state, share));
};

function passkeyShare(ctx: ApiContext): { share: ShareRow; userId: string } {
  const share = liveShare(ctx.state, ctx.params.id!);
  if (share.mode !== 'user') throw shareNotFound();
  const userId = recipientOnly(ctx, share);
  if (!share.require_passkey) throw badRequest('This share does not ask for a passkey');
  return { share, userId };
}

const passkeyOptions: ApiHandler = async (ctx) => {
  const { share, userId } = passkeyShare(ctx);
  const options = await assertionOptions(ctx.state, userId);
  if (!options) throw badRequest('No passkey is registered on this account.');
  const id = newId();
  const now = Date.now();
  ctx.state.db.prepare('DELETE FROM share_challenges WHERE expires_at <= ?').run(now);
  ctx.state.db
    .prepare(
      'INSERT INTO share_challenges (id, share_id, user_id, challenge, expires_at) VALUES (?, ?, ?, ?, ?)',
    )
    .run(
      id,
      share.id,
      userId,
      options.challenge,
      now + ctx.state.settings.passkeyChallengeTtlSeconds * 1000,
    );
  return ok({ challenge_id: id, options: { publicKey: options } });
};

const unlockRefused = () => new HttpError(403, 'Passkey check failed.');

const passkeyUnlock: ApiHandler = async (ctx): Promise<Reply> => {
  const { share, userId } = passkeyShare(ctx);
  const body = ctx.json();
  const id = v.nonEmptyText(body, 'challenge_id', 64);
  const challenge = ctx.state.db
    .prepare('SELECT * FROM share_challenges WHERE id = ? AND share_id = ? AND user_id = ?')
    .get(id, share.id, userId) as { challenge: string; expires_at: number } | undefined;
  // Used once, also by a refused attempt.
  ctx.state.db.prepare('DELETE FROM share_challenges WHERE id = ?').run(id);
  if (!challenge || challenge.expires_at <= Date.now())
    throw new HttpError(400, 'Unknown, used or expired passkey challenge.');
  await verifyAssertion(ctx.state, userId, challenge.challenge, assertionOf(body), unlockRefused);
  const file = await sharedFile(ctx.state, share);
  return ok({
    ephemeral_pubkey: share.ephemeral_pubkey,
    wrapped_key: share.wrapped_key,
    download_url: file.url,
    file_name_ciphertext: file.file_name_ciphertext,
  });
};

export function addShareRoutes(router: Router<ApiRoute>): void {
  router
    .add('POST', 'shares', userJson(createShare))
    .add('GET', 'shares', userPlain(ownShares))
    .add('GET', 'shares/received', userPlain(receivedShares))
    .add('DELETE', 'shares/:id', userPlain(revokeShare))
    .add('GET', 'shares/:id/public', publicPlain(publicShare))
    .add('GET', 'shares/:id/download', publicPlain(shareDownload))
    .add('POST', 'shares/:id/passkey-options', userJson(passkeyOptions))
    .add('POST', 'shares/:id/passkey-unlock', userJson(passkeyUnlock));
}
