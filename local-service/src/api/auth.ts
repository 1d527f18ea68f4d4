// Sign-up, sign-in with the e-mail second factor, sign-out and recovery. The server only ever
// sees verifiers (derived from the password or recovery key on the device) and wrapped keys;
// verifiers are kept as salted hashes.
import type { Router } from '../http/router.ts';
import { ok, type Reply } from '../http/reply.ts';
import { HttpError, badRequest, conflict, notFound } from '../http/errors.ts';
import { hashVerifier, newId, verifierMatches } from '../secrets.ts';
import {
  publicJson,
  publicPlain,
  type ApiContext,
  type ApiHandler,
  type ApiRoute,
} from './context.ts';
import { consumeCode, issueCode } from './codes.ts';
import { clearedCookie, endSession, startSession } from './sessions.ts';
import { userByEmail, type UserRow } from './users.ts';
import { renamed } from './forms.ts';
import * as v from './validate.ts';
import type { JsonObject } from '../http/body.ts';

const wrongLogin = () => new HttpError(401, 'Invalid email or password.');

// Checked against when the address is unknown, so both refusals cost the same time.
let dummyHash: string | undefined;
const hashOrDummy = (stored: string | undefined) =>
  stored ?? (dummyHash ??= hashVerifier('no such account'));

function withCookie(reply: Reply, cookie: string): Reply {
  return { ...reply, headers: { ...reply.headers, 'Set-Cookie': cookie } };
}

function signedIn(
  ctx: ApiContext,
  user: UserRow,
  kind: 'login' | 'recovery',
  body: Record<string, unknown>,
): Reply {
  return withCookie(ok(body), startSession(ctx.state, user.id, kind, ctx.req.socket.remoteAddress));
}

const preAuth: ApiHandler = (ctx) => {
  const user = userByEmail(ctx.state.db, v.email(ctx.json()));
  if (!user) throw notFound('Account not found.');
  return ok({ public_salt: user.public_salt });
};

const login: ApiHandler = (ctx) => {
  const body = ctx.json();
  const email = v.email(body);
  const authKey = v.hex(body, 'auth_key', 64);
  const code = v.field(body, 'otp_code') === undefined ? undefined : v.otpCode(body);
  const user = userByEmail(ctx.state.db, email);
  const matches = verifierMatches(authKey, hashOrDummy(user?.auth_hash));
  if (!user || !matches) throw wrongLogin();
  // The code goes to the account's own address, however the caller spelled it.
  if (user.mfa_email && code === undefined) {
    issueCode(ctx.state, user.email, 'login');
    return ok({ otp_required: true, message: 'A verification code was sent to your email.' }, 202);
  }
  if (user.mfa_email && code !== undefined) consumeCode(ctx.state, user.email, 'login', code);
  const answer = {
    user_id: user.id,
    email: user.email,
    npub: user.npub,
    encrypted_nsec: user.encrypted_nsec,
    encrypted_efk_hex: user.encrypted_efk_hex,
    salt_hex_efk: user.salt_hex_efk,
  };
  return signedIn(ctx, user, 'login', renamed(answer, ctx.form.login));
};

const logout: ApiHandler = (ctx) => {
  const cookie = ctx.session ? endSession(ctx.state, ctx.session) : clearedCookie();
  return withCookie(ok({ ok: true }), cookie);
};

const otpRequest: ApiHandler = (ctx) => {
  const body = ctx.json();
  const email = v.email(body);
  const scope = v.text(body, 'scope', 64);
  if (scope !== 'registration') throw badRequest(`Unsupported OTP scope: ${scope}`);
  if (userByEmail(ctx.state.db, email))
    throw conflict('An account with this email already exists.');
  issueCode(ctx.state, email, 'registration');
  const retryAfter = ctx.form.retryAfter;
  return ok(retryAfter === undefined ? { ok: true } : { ok: true, retryAfter });
};

const register: ApiHandler = (ctx) => {
  const body = ctx.json();
  const email = v.email(body);
  const fields = accountFields(body);
  const code = v.otpCode(body);
  if (userByEmail(ctx.state.db, email))
    throw conflict('An account with this email already exists.');
  consumeCode(ctx.state, email, 'registration', code);
  const user = createAccount(ctx, email, fields);
  const reply = signedIn(ctx, user, 'login', { user_id: user.id, npub: user.npub });
  return { ...reply, status: 201 };
};

export interface AccountFields {
  auth_key: string;
  public_salt: string;
  encrypted_efk_hex: string;
  salt_hex_efk: string;
  encrypted_nsec: string;
  npub: string;
  encrypted_efk_recovery_hex: string;
  recovery_salt_hex: string;
  recovery_auth_key: string;
  recovery_public_salt: string;
}

/** The password path's key material of a request: the verifier, the wrap, the chat key. */
export function passwordFields(body: JsonObject) {
  return {
    auth_key: v.hex(body, 'auth_key', 64),
    public_salt: v.hex(body, 'public_salt', 64),
    encrypted_efk_hex: v.base64(body, 'encrypted_efk_hex', 40),
    salt_hex_efk: v.base64(body, 'salt_hex_efk', 16),
    encrypted_nsec: v.sealed(body, 'encrypted_nsec'),
    npub: v.npub(body),
  };
}

/** Everything a sign-up sends: the password path's fields and the recovery key's. */
export function accountFields(body: JsonObject): AccountFields {
  return {
    ...passwordFields(body),
    encrypted_efk_recovery_hex: v.base64(body, 'encrypted_efk_recovery_hex', 40),
    recovery_salt_hex: v.base64(body, 'recovery_salt_hex', 16),
    recovery_auth_key: v.hex(body, 'recovery_auth_key', 64),
    recovery_public_salt: v.hex(body, 'recovery_public_salt', 64),
  };
}

/** Inserts an account; also used by the control port to seed accounts without a code. */
export function createAccount(
  ctx: Pick<ApiContext, 'state'>,
  email: string,
  f: AccountFields,
): UserRow {
  const id = newId();
  ctx.state.db
    .prepare(
      `INSERT INTO users (id, email, public_salt, auth_hash, recovery_public_salt, recovery_auth_hash,
        encrypted_efk_hex, salt_hex_efk, encrypted_efk_recovery_hex, recovery_salt_hex, encrypted_nsec, npub,
        max_storage_size, created_at)
       VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)`,
    )
    .run(
      id,
      email,
      f.public_salt,
      hashVerifier(f.auth_key),
      f.recovery_public_salt,
      hashVerifier(f.recovery_auth_key),
      f.encrypted_efk_hex,
      f.salt_hex_efk,
      f.encrypted_efk_recovery_hex,
      f.recovery_salt_hex,
      f.encrypted_nsec,
      f.npub,
      ctx.state.settings.defaultMaxStorageSize,
      new Date().toISOString(),
    );
  return userByEmail(ctx.state.db, email)!;
}

const recoveryPreAuth: ApiHandler = (ctx) => {
  const user = userByEmail(ctx.state.db, v.email(ctx.json()));
  if (!user) throw notFound('Account not found.');
  return ok({ recovery_public_salt: user.recovery_public_salt });
};

const recoveryVerify: ApiHandler = (ctx) => {
  const body = ctx.json();
  const email = v.email(body);
  const key = v.hex(body, 'recovery_auth_key', 64);
  const user = userByEmail(ctx.state.db, email);
  const matches = verifierMatches(key, hashOrDummy(user?.recovery_auth_hash));
  if (!user || !matches) throw new HttpError(401, 'Invalid email or recovery key.');
  return signedIn(ctx, user, 'recovery', {
    user_id: user.id,
    npub: user.npub,
    encrypted_nsec: user.encrypted_nsec,
    encrypted_efk_recovery_hex: user.encrypted_efk_recovery_hex,
    recovery_salt_hex: user.recovery_salt_hex,
  });
};

export function addAuthRoutes(router: Router<ApiRoute>): void {
  router
    .add('POST', 'auth/pre-auth', publicJson(preAuth))
    .add('POST', 'auth/login', publicJson(login))
    .add('POST', 'auth/logout', publicPlain(logout))
    .add('POST', 'auth/otp/request', publicJson(otpRequest))
    .add('POST', 'auth/register', publicJson(register))
    .add('POST', 'auth/recovery/pre-auth', publicJson(recoveryPreAuth))
    .add('POST', 'auth/recovery/verify', publicJson(recoveryVerify));
}
