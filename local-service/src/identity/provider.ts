// A fake identity provider in place of Google's, on the profile's googleAccountsOrigin: the
// authorisation endpoint of the desktop code flow (with PKCE, redirecting to a loopback address),
// the token endpoint, the published key set, and the sign-in script a browser page loads
// (/gsi/client) with the endpoint it takes a credential from, and a stand-in of the captcha
// provider's script (/turnstile/v0/api.js). ID tokens are RS256 JWTs signed with
// a key made at every start; the API verifies them against the published key set as it would
// Google's. Which account "signs in" is chosen through the control port, since no one types here.
import {
  createHash,
  createPublicKey,
  generateKeyPairSync,
  randomBytes,
  sign,
  verify,
  type KeyObject,
} from 'node:crypto';
import type { IncomingMessage, ServerResponse } from 'node:http';
import { readBody } from '../http/body.ts';
import { allowedOrigin } from '../http/cors.ts';
import { turnstileScript } from './turnstile.ts';

export interface GoogleAccount {
  sub: string;
  email: string;
  email_verified: boolean;
  name: string;
}

interface PendingCode {
  clientId: string;
  redirectUri: string;
  challenge: string;
  account: GoogleAccount;
  scope: string;
  expiresAt: number;
}

export interface IdentityRequest {
  method: string;
  path: string;
  origin: string | null;
}

const b64url = (data: Buffer | string) => Buffer.from(data).toString('base64url');

export class IdentityProvider {
  /** Set once the server listens: the `iss` of every token. */
  issuer = '';
  /** The account the next authorisation or browser sign-in answers with. */
  account: GoogleAccount | null = null;
  /** Seconds an ID token is valid. */
  tokenTtlSeconds = 3600;
  readonly requests: IdentityRequest[] = [];
  private readonly privateKey: KeyObject;
  private readonly kid = randomBytes(8).toString('hex');
  private readonly codes = new Map<string, PendingCode>();
  private readonly refreshTokens = new Map<string, { clientId: string; account: GoogleAccount }>();

  constructor(
    readonly clientId: string,
    private readonly pageOrigins: readonly string[],
  ) {
    this.privateKey = generateKeyPairSync('rsa', { modulusLength: 2048 }).privateKey;
  }

  /** The published key set (what /oauth2/v3/certs serves). */
  keySet(): { keys: Record<string, unknown>[] } {
    const jwk = createPublicKey(this.privateKey).export({ format: 'jwk' });
    return { keys: [{ ...jwk, kid: this.kid, alg: 'RS256', use: 'sig' }] };
  }

  /** `issuer` differs from the provider's own only in tests of the verification. */
  idToken(account: GoogleAccount, audience: string, issuer = this.issuer): string {
    const now = Math.floor(Date.now() / 1000);
    const header = { alg: 'RS256', kid: this.kid, typ: 'JWT' };
    const claims = {
      iss: issuer,
      azp: audience,
      aud: audience,
      iat: now,
      exp: now + this.tokenTtlSeconds,
      ...account,
    };
    const signed = `${b64url(JSON.stringify(header))}.${b64url(JSON.stringify(claims))}`;
    return `${signed}.${b64url(sign('sha256', Buffer.from(signed), this.privateKey))}`;
  }

  reset(): void {
    this.account = null;
    this.tokenTtlSeconds = 3600;
    this.codes.clear();
    this.refreshTokens.clear();
    this.requests.length = 0;
  }

  handler() {
    return async (req: IncomingMessage, res: ServerResponse): Promise<void> => {
      const url = new URL(req.url ?? '/', 'http://127.0.0.1');
      this.requests.push({
        method: req.method ?? 'GET',
        path: url.pathname,
        origin: req.headers.origin ?? null,
      });
      const cors = allowedOrigin(this.pageOrigins, req.headers.origin);
      const corsHeaders: Record<string, string> = cors
        ? {
            'Access-Control-Allow-Origin': cors,
            'Access-Control-Allow-Headers': 'Content-Type',
            Vary: 'Origin',
          }
        : {};
      const send = (
        status: number,
        body: string,
        type: string,
        headers: Record<string, string> = {},
      ) => {
        res.writeHead(status, {
          'Content-Type': type,
          'Cache-Control': 'no-store',
          ...corsHeaders,
          ...headers,
        });
        res.end(body);
      };
      const json = (status: number, value: unknown) =>
        send(status, JSON.stringify(value), 'application/json');
      try {
        const raw = await readBody(req, 64 * 1024);
        const route = `${req.method} ${url.pathname}`;
        if (req.method === 'OPTIONS')
          return send(cors ? 204 : 403, '', 'text/plain', {
            'Access-Control-Allow-Methods': 'POST',
          });
        if (route === 'GET /o/oauth2/v2/auth') return this.authorize(url.searchParams, send);
        if (route === 'POST /token')
          return json(...this.token(new URLSearchParams(raw.toString('utf8'))));
        if (route === 'GET /oauth2/v3/certs') return json(200, this.keySet());
        if (route === 'GET /gsi/client')
          return send(200, gsiScript(this.issuer), 'text/javascript; charset=utf-8');
        if (route === 'GET /turnstile/v0/api.js')
          return send(200, turnstileScript(), 'text/javascript; charset=utf-8');
        if (route === 'POST /gsi/credential') {
          const body = JSON.parse(raw.toString('utf8') || '{}') as { client_id?: unknown };
          if (body.client_id !== this.clientId) return json(400, { error: 'invalid_client' });
          if (!this.account) return json(200, { dismissed: 'user_cancel' });
          return json(200, { credential: this.idToken(this.account, this.clientId) });
        }
        return json(404, { error: 'not_found' });
      } catch (e) {
        return json(400, { error: 'invalid_request', error_description: (e as Error).message });
      }
    };
  }

  private authorize(
    q: URLSearchParams,
    send: (status: number, body: string, type: string, headers?: Record<string, string>) => void,
  ) {
    const fail = (text: string) => send(400, text, 'text/plain; charset=utf-8');
    if (q.get('client_id') !== this.clientId) return fail('Unknown client.');
    if (q.get('response_type') !== 'code') return fail('Only the code flow is offered.');
    const redirectUri = q.get('redirect_uri') ?? '';
    let redirect: URL;
    try {
      redirect = new URL(redirectUri);
    } catch {
      return fail('Bad redirect_uri.');
    }
    // Desktop clients redirect to a loopback address only.
    if (
      redirect.protocol !== 'http:' ||
      !['127.0.0.1', '[::1]'].includes(redirect.hostname) ||
      !redirect.port
    ) {
      return fail('The redirect must go to a loopback address with a port.');
    }
    if (
      q.get('code_challenge_method') !== 'S256' ||
      !/^[A-Za-z0-9_-]{43}$/.test(q.get('code_challenge') ?? '')
    ) {
      return fail('PKCE with S256 is required.');
    }
    const scope = q.get('scope') ?? '';
    if (!scope.split(' ').includes('openid')) return fail('The scope must hold openid.');
    const state = q.get('state');
    if (!state) return fail('A state is required.');
    if (!this.account) return fail('No account was chosen (control port: POST /identity/account).');
    const code = randomBytes(24).toString('base64url');
    this.codes.set(code, {
      clientId: this.clientId,
      redirectUri,
      challenge: q.get('code_challenge')!,
      account: this.account,
      scope,
      expiresAt: Date.now() + 60_000,
    });
    redirect.searchParams.set('code', code);
    redirect.searchParams.set('state', state);
    redirect.searchParams.set('scope', scope);
    send(302, '', 'text/plain', { Location: redirect.toString() });
  }

  private token(form: URLSearchParams): [number, unknown] {
    const grant = form.get('grant_type');
    if (form.get('client_id') !== this.clientId) return [401, { error: 'invalid_client' }];
    if (grant === 'authorization_code') {
      const code = form.get('code') ?? '';
      const pending = this.codes.get(code);
      this.codes.delete(code);
      if (!pending || pending.expiresAt <= Date.now()) return [400, { error: 'invalid_grant' }];
      if (form.get('redirect_uri') !== pending.redirectUri)
        return [400, { error: 'invalid_grant', error_description: 'redirect_uri' }];
      const verifier = form.get('code_verifier') ?? '';
      const computed = createHash('sha256').update(verifier).digest('base64url');
      if (!/^[A-Za-z0-9._~-]{43,128}$/.test(verifier) || computed !== pending.challenge) {
        return [400, { error: 'invalid_grant', error_description: 'code_verifier' }];
      }
      const refresh = randomBytes(24).toString('base64url');
      this.refreshTokens.set(refresh, { clientId: pending.clientId, account: pending.account });
      return [200, this.tokens(pending.account, refresh, pending.scope)];
    }
    if (grant === 'refresh_token') {
      const known = this.refreshTokens.get(form.get('refresh_token') ?? '');
      if (!known) return [400, { error: 'invalid_grant' }];
      return [200, this.tokens(known.account, undefined, 'openid email profile')];
    }
    return [400, { error: 'unsupported_grant_type' }];
  }

  private tokens(account: GoogleAccount, refresh: string | undefined, scope: string) {
    return {
      access_token: randomBytes(24).toString('base64url'),
      token_type: 'Bearer',
      expires_in: this.tokenTtlSeconds,
      scope,
      id_token: this.idToken(account, this.clientId),
      ...(refresh ? { refresh_token: refresh } : {}),
    };
  }
}

/** Verifies an ID token's signature against the key set, its issuer, audience and expiry. */
export function verifyIdToken(
  token: string,
  keySet: { keys: Record<string, unknown>[] },
  issuer: string,
  audience: string,
): Record<string, unknown> {
  const parts = token.split('.');
  if (parts.length !== 3) throw new Error('not a JWT');
  const header = JSON.parse(Buffer.from(parts[0]!, 'base64url').toString('utf8')) as {
    alg?: string;
    kid?: string;
  };
  if (header.alg !== 'RS256') throw new Error('not RS256');
  const jwk = keySet.keys.find((k) => k.kid === header.kid);
  if (!jwk) throw new Error('unknown key');
  const key = createPublicKey({ key: jwk as import('node:crypto').JsonWebKey, format: 'jwk' });
  if (
    !verify(
      'sha256',
      Buffer.from(`${parts[0]}.${parts[1]}`),
      key,
      Buffer.from(parts[2]!, 'base64url'),
    )
  ) {
    throw new Error('bad signature');
  }
  const claims = JSON.parse(Buffer.from(parts[1]!, 'base64url').toString('utf8')) as Record<
    string,
    unknown
  >;
  if (claims.iss !== issuer) throw new Error('wrong issuer');
  const aud = claims.aud;
  if (!(aud === audience || (Array.isArray(aud) && aud.includes(audience))))
    throw new Error('wrong audience');
  if (typeof claims.exp !== 'number' || claims.exp <= Date.now() / 1000) throw new Error('expired');
  return claims;
}

/**
 * The browser sign-in script: `google.accounts.id` with `initialize` and `prompt`. The prompt asks
 * the provider for the chosen account's credential and hands it to the page's callback, or
 * reports that it was skipped when no account is chosen.
 */
function gsiScript(issuer: string): string {
  return `(() => {
  let config = null;
  const notice = (skipped) => ({
    isNotDisplayed: () => false,
    getNotDisplayedReason: () => undefined,
    isSkippedMoment: () => skipped !== null,
    getSkippedReason: () => skipped ?? undefined,
    isDismissedMoment: () => false,
  });
  const id = {
    initialize(options) { config = options; },
    prompt(listener) {
      if (!config) return;
      fetch(${JSON.stringify(issuer)} + '/gsi/credential', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ client_id: config.client_id }),
      })
        .then((r) => r.json())
        .then((answer) => {
          if (answer.credential) {
            if (listener) listener(notice(null));
            config.callback({ credential: answer.credential, select_by: 'user' });
          } else if (listener) {
            listener(notice(answer.dismissed || 'unknown_reason'));
          }
        });
    },
    cancel() {},
    disableAutoSelect() {},
  };
  window.google = Object.assign(window.google || {}, { accounts: { id } });
})();
`;
}
