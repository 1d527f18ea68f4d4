// One-time e-mail codes: six random digits, stored only as an HMAC, valid for a few minutes and
// a few wrong tries. A new code for the same address and purpose replaces the earlier one.
import type { ServiceState } from '../state.ts';
import { HttpError } from '../http/errors.ts';
import { codeMac, newCode, sameHash } from '../secrets.ts';

export type CodeScope = 'registration' | 'login';

export function issueCode(state: ServiceState, email: string, scope: CodeScope): void {
  const code = newCode();
  const ttl = state.settings.otpTtlSeconds;
  state.db.transaction(() => {
    state.db.prepare('DELETE FROM codes WHERE email = ? AND scope = ?').run(email, scope);
    state.db
      .prepare(
        'INSERT INTO codes (email, scope, code_mac, expires_at, attempts_left) VALUES (?, ?, ?, ?, ?)',
      )
      .run(
        email,
        scope,
        codeMac(state.keys, code),
        Date.now() + ttl * 1000,
        state.settings.otpAttempts,
      );
  })();
  state.outbox.send(email, scope, code, ttl);
}

/** Accepts the code once, or throws the reason it is refused. */
export function consumeCode(
  state: ServiceState,
  email: string,
  scope: CodeScope,
  code: string,
): void {
  const row = state.db
    .prepare(
      'SELECT id, code_mac, expires_at, attempts_left FROM codes WHERE email = ? AND scope = ?',
    )
    .get(email, scope) as
    { id: number; code_mac: string; expires_at: number; attempts_left: number } | undefined;
  if (!row || row.expires_at <= Date.now() || row.attempts_left <= 0) {
    if (row) state.db.prepare('DELETE FROM codes WHERE id = ?').run(row.id);
    throw new HttpError(401, 'Verification code expired. Please request a new code.');
  }
  if (sameHash(codeMac(state.keys, code), row.code_mac)) {
    state.db.prepare('DELETE FROM codes WHERE id = ?').run(row.id);
    return;
  }
  const left = row.attempts_left - 1;
  if (left <= 0) {
    state.db.prepare('DELETE FROM codes WHERE id = ?').run(row.id);
    throw new HttpError(429, 'Too many wrong codes. Please request a new code.');
  }
  state.db.prepare('UPDATE codes SET attempts_left = ? WHERE id = ?').run(left, row.id);
  throw new HttpError(401, 'Invalid verification code.');
}
