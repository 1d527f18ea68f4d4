// Google sign-in: the page (or the shell's native sign-in) hands over an ID token; the stand-in
// checks its signature against the identity provider's published key set, its issuer, audience
// and expiry, and that the address is verified. A known account (linked before, or with the same
// address) answers 200 and continues as a password sign-in (202 and a mailed code first while its
// e-mail codes are on); a new one answers 201 and is created
// by auth/google/register with the wraps made on the device. Such an account has no recovery key.
import type { Router } from '../http/router.ts';
import { ok } from '../http/reply.ts';
import { HttpError, conflict } from '../http/errors.ts';
import { verifyIdToken } from '../identity/provider.ts';
import type { ServiceState } from '../state.ts';
import { createAccount, passwordFields } from './auth.ts';
import { publicJson, type ApiHandler, type ApiRoute } from './context.ts';
import { startSession } from './sessions.ts';
import { consumeCode, issueCode } from './codes.ts';
import { userByEmail, userById, type UserRow } from './users.ts';
import * as v from './validate.ts';

interface Identity {
  sub: string;
  email: string;
}

function identityOf(state: ServiceState, token: string): Identity {
  let claims: Record<string, unknown>;
  try {
    claims = verifyIdToken(
      token,
      state.identity.keySet(),
      state.identity.issuer,
      state.identity.clientId,
    );
  } catch {
    throw new HttpError(401, 'Invalid Google sign-in.');
  }
  if (
    typeof claims.sub !== 'string' ||
    typeof claims.email !== 'string' ||
    claims.email_verified !== true
  ) {
    throw new HttpError(401, 'The Google account has no verified e-mail address.');
  }
  return { sub: claims.sub, email: claims.email };
}

function linkedUser(state: ServiceState, who: Identity): UserRow | undefined {
  const link = state.db.prepare('SELECT user_id FROM google_links WHERE sub = ?').get(who.sub) as
    { user_id: string } | undefined;
  if (link) return userById(state.db, link.user_id);
  const user = userByEmail(state.db, who.email);
  if (user)
    state.db
      .prepare('INSERT OR IGNORE INTO google_links (sub, user_id) VALUES (?, ?)')
      .run(who.sub, user.id);
  return user;
}

const google: ApiHandler = (ctx) => {
  const body = ctx.json();
  const who = identityOf(ctx.state, v.nonEmptyText(body, 'id_token', 16384));
  const user = linkedUser(ctx.state, who);
  if (!user) return ok({ email: who.email }, 201);
  // An account with e-mail codes on proves the address first, as a password sign-in does.
  if (user.mfa_email) {
    if (v.field(body, 'otp_code') === undefined) {
      issueCode(ctx.state, user.email, 'login');
      return ok(
        { mfa_required: 'email', message: 'A verification code was sent to your email.' },
        202,
      );
    }
    consumeCode(ctx.state, user.email, 'login', v.otpCode(body));
  }
  return ok({ email: user.email });
};

const googleRegister: ApiHandler = (ctx) => {
  const body = ctx.json();
  const who = identityOf(ctx.state, v.nonEmptyText(body, 'id_token', 16384));
  const fields = {
    ...passwordFields(body),
    // No recovery key on this path: nothing can ever match these.
    encrypted_efk_recovery_hex: '',
    recovery_salt_hex: '',
    recovery_auth_key: '',
    recovery_public_salt: '',
  };
  if (linkedUser(ctx.state, who)) throw conflict('An account with this email already exists.');
  const user = createAccount(ctx, who.email, fields);
  ctx.state.db
    .prepare('INSERT INTO google_links (sub, user_id) VALUES (?, ?)')
    .run(who.sub, user.id);
  return {
    ...ok({ user_id: user.id }, 201),
    headers: {
      'Set-Cookie': startSession(ctx.state, user.id, 'login', ctx.req.socket.remoteAddress),
    },
  };
};

export function addGoogleRoutes(router: Router<ApiRoute>): void {
  router
    .add('POST', 'auth/google', publicJson(google))
    .add('POST', 'auth/google/register', publicJson(googleRegister));
}
