// Passkeys: enrolment for a signed-in account and sign-in with one, verified with a maintained
// WebAuthn server library. Every challenge answers once (it is deleted when it is used, also by a
// failed attempt) and only within its lifetime; the signature counter must grow; the origin must be
// one of the page origins the stand-in serves, the relying party "localhost" (the host of the
// shell's page origin quorvane://localhost, and of a browser page on localhost).
import {
  generateAuthenticationOptions,
  generateRegistrationOptions,
  verifyAuthenticationResponse,
  verifyRegistrationResponse,
  type AuthenticationResponseJSON,
  type RegistrationResponseJSON,
} from '@simplewebauthn/server';
import type { Router } from '../http/router.ts';
import { ok, type Reply } from '../http/reply.ts';
import { HttpError, badRequest } from '../http/errors.ts';
import { newId } from '../secrets.ts';
import type { ServiceState } from '../state.ts';
import {
  publicJson,
  userJson,
  type ApiContext,
  type ApiHandler,
  type ApiRoute,
} from './context.ts';
import { startSession } from './sessions.ts';
import { userByEmail, userById } from './users.ts';
import * as v from './validate.ts';

export const rpID = 'localhost';
const rpName = 'Quorvane';

interface PasskeyRow {
  id: string;
  user_id: string;
  public_key: Buffer;
  counter: number;
  transports: string;
}

const passkeysOf = (state: ServiceState, userId: string) =>
  state.db
    .prepare('SELECT * FROM passkeys WHERE user_id = ? ORDER BY created_at')
    .all(userId) as PasskeyRow[];

function newChallenge(
  state: ServiceState,
  userId: string,
  kind: 'register' | 'authenticate',
  challenge: string,
): string {
  const id = newId();
  const now = Date.now();
  state.db.prepare('DELETE FROM passkey_challenges WHERE expires_at <= ?').run(now);
  state.db
    .prepare(
      'INSERT INTO passkey_challenges (id, user_id, kind, challenge, expires_at) VALUES (?, ?, ?, ?, ?)',
    )
    .run(id, userId, kind, challenge, now + state.settings.passkeyChallengeTtlSeconds * 1000);
  return id;
}

/** The challenge, taken: it can never be answered again. */
function takeChallenge(state: ServiceState, id: string, kind: 'register' | 'authenticate') {
  const row = state.db
    .prepare('SELECT * FROM passkey_challenges WHERE id = ? AND kind = ?')
    .get(id, kind) as { user_id: string; challenge: string; expires_at: number } | undefined;
  if (!row) throw new HttpError(400, 'Unknown or already used passkey challenge.');
  state.db.prepare('DELETE FROM passkey_challenges WHERE id = ?').run(id);
  if (row.expires_at <= Date.now()) throw new HttpError(400, 'The passkey challenge has expired.');
  return row;
}

function responseOf<T>(body: Record<string, unknown>): T {
  const response = body.response;
  if (typeof response !== 'object' || response === null || Array.isArray(response)) {
    throw badRequest("Field 'response' must be an object");
  }
  return response as T;
}

const transportsOf = (row: PasskeyRow) =>
  JSON.parse(row.transports) as AuthenticatorTransportFuture[];
type AuthenticatorTransportFuture =
  'ble' | 'cable' | 'hybrid' | 'internal' | 'nfc' | 'smart-card' | 'usb';

const registrationOptions: ApiHandler = async (ctx) => {
  const user = userById(ctx.state.db, ctx.user().userId)!;
  const options = await generateRegistrationOptions({
    rpName,
    rpID,
    userName: user.email,
    userID: new TextEncoder().encode(user.id),
    attestationType: 'none',
    excludeCredentials: passkeysOf(ctx.state, user.id).map((p) => ({
      id: p.id,
      transports: transportsOf(p),
    })),
    authenticatorSelection: { residentKey: 'preferred', userVerification: 'preferred' },
  });
  const challengeId = newChallenge(ctx.state, user.id, 'register', options.challenge);
  return ok({ options: { publicKey: options }, challenge_id: challengeId });
};

const register: ApiHandler = async (ctx) => {
  const body = ctx.json();
  const session = ctx.user();
  const challenge = takeChallenge(ctx.state, v.nonEmptyText(body, 'challenge_id', 64), 'register');
  if (challenge.user_id !== session.userId)
    throw new HttpError(400, 'Unknown or already used passkey challenge.');
  let verified;
  try {
    verified = await verifyRegistrationResponse({
      response: responseOf<RegistrationResponseJSON>(body),
      expectedChallenge: challenge.challenge,
      expectedOrigin: ctx.state.options.pageOrigins,
      expectedRPID: rpID,
      requireUserVerification: false,
    });
  } catch (e) {
    throw new HttpError(400, `Passkey registration failed: ${(e as Error).message}`);
  }
  if (!verified.verified) throw new HttpError(400, 'Passkey registration failed.');
  const { credential } = verified.registrationInfo;
  ctx.state.db
    .prepare(
      'INSERT INTO passkeys (id, user_id, public_key, counter, transports, created_at) VALUES (?, ?, ?, ?, ?, ?)',
    )
    .run(
      credential.id,
      session.userId,
      Buffer.from(credential.publicKey),
      credential.counter,
      JSON.stringify(credential.transports ?? []),
      new Date().toISOString(),
    );
  return ok({ credential_id: credential.id }, 201);
};

const authenticationOptions: ApiHandler = async (ctx) => {
  const user = userByEmail(ctx.state.db, v.email(ctx.json()));
  const options = user ? await assertionOptions(ctx.state, user.id) : null;
  // An unknown address answers like an account without passkeys.
  if (!user || !options) return ok({ has_passkey: false });
  const challengeId = newChallenge(ctx.state, user.id, 'authenticate', options.challenge);
  // The two spellings the page reads: the options wrapped in `publicKey`, or bare.
  const wrapped = ctx.form.name !== 'camel';
  return ok({
    has_passkey: true,
    challenge_id: challengeId,
    options: wrapped ? { publicKey: options } : options,
  });
};

const refused = () => new HttpError(401, 'Passkey sign-in failed.');

/**
 * Checks a passkey assertion against a challenge of `userId` with one of that account's
 * passkeys, and advances the passkey's signature counter; throws `refusal` when it fails.
 */
export async function verifyAssertion(
  state: ServiceState,
  userId: string,
  expectedChallenge: string,
  response: AuthenticationResponseJSON,
  refusal: () => HttpError,
): Promise<void> {
  const passkey = state.db
    .prepare('SELECT * FROM passkeys WHERE id = ? AND user_id = ?')
    .get(String(response.id ?? ''), userId) as PasskeyRow | undefined;
  if (!passkey) throw refusal();
  let verified;
  try {
    verified = await verifyAuthenticationResponse({
      response,
      expectedChallenge,
      expectedOrigin: state.options.pageOrigins,
      expectedRPID: rpID,
      credential: {
        id: passkey.id,
        publicKey: new Uint8Array(passkey.public_key),
        counter: passkey.counter,
        transports: transportsOf(passkey),
      },
      requireUserVerification: false,
    });
  } catch {
    throw refusal();
  }
  if (!verified.verified) throw refusal();
  state.db
    .prepare('UPDATE passkeys SET counter = ? WHERE id = ?')
    .run(verified.authenticationInfo.newCounter, passkey.id);
}

/** Request options for an assertion with any of the account's passkeys; null when it has none. */
export async function assertionOptions(state: ServiceState, userId: string) {
  const passkeys = passkeysOf(state, userId);
  if (passkeys.length === 0) return null;
  return generateAuthenticationOptions({
    rpID,
    allowCredentials: passkeys.map((p) => ({ id: p.id, transports: transportsOf(p) })),
    userVerification: 'preferred',
  });
}

export function assertionOf(body: Record<string, unknown>): AuthenticationResponseJSON {
  return responseOf<AuthenticationResponseJSON>(body);
}

const authenticate: ApiHandler = async (ctx: ApiContext): Promise<Reply> => {
  const body = ctx.json();
  const challenge = takeChallenge(
    ctx.state,
    v.nonEmptyText(body, 'challenge_id', 64),
    'authenticate',
  );
  await verifyAssertion(
    ctx.state,
    challenge.user_id,
    challenge.challenge,
    assertionOf(body),
    refused,
  );
  const user = userById(ctx.state.db, challenge.user_id)!;
  return {
    ...ok({
      user_id: user.id,
      npub: user.npub,
      encrypted_nsec: user.encrypted_nsec,
      encrypted_efk_hex: user.encrypted_efk_hex,
      salt_hex_efk: user.salt_hex_efk,
    }),
    headers: {
      'Set-Cookie': startSession(ctx.state, user.id, 'login', ctx.req.socket.remoteAddress),
    },
  };
};

export function addPasskeyRoutes(router: Router<ApiRoute>): void {
  router
    .add('POST', 'webauthn/options', userJson(registrationOptions))
    .add('POST', 'webauthn/register', userJson(register))
    .add('POST', 'webauthn/authenticate/options', publicJson(authenticationOptions))
    .add('POST', 'webauthn/authenticate', publicJson(authenticate));
}
