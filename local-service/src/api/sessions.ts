// Sign-in sessions. The cookie carries 32 random bytes; the database keeps only their SHA-256,
// so the state file holds no usable session. Sessions made by recovery verify are marked
// "recovery": only they may set a new password without the old one, within a short window.
// Each session also has a public identifier of its own, the one the sessions list shows and
// ends; it cannot be turned back into the cookie.
import type { ServiceState } from '../state.ts';
import { newId, newSessionId, sha256Hex } from '../secrets.ts';

export const sessionCookie = 'qvn_session';

export interface Session {
  idHash: string;
  userId: string;
  kind: 'login' | 'recovery';
  createdAt: number;
}

export function readCookie(header: string | undefined, name: string): string | undefined {
  if (!header) return undefined;
  for (const part of header.split(';')) {
    const eq = part.indexOf('=');
    if (eq < 0) continue;
    if (part.slice(0, eq).trim() === name) return part.slice(eq + 1).trim();
  }
  return undefined;
}

export function findSession(state: ServiceState, cookieHeader: string | undefined): Session | null {
  const id = readCookie(cookieHeader, sessionCookie);
  if (!id || !/^[A-Za-z0-9_-]{43}$/.test(id)) return null;
  const row = state.db
    .prepare(
      'SELECT id_hash, user_id, kind, created_at, expires_at FROM sessions WHERE id_hash = ?',
    )
    .get(sha256Hex(id)) as
    | {
        id_hash: string;
        user_id: string;
        kind: 'login' | 'recovery';
        created_at: number;
        expires_at: number;
      }
    | undefined;
  if (!row) return null;
  const now = Date.now();
  if (row.expires_at <= now) {
    state.db.prepare('DELETE FROM sessions WHERE id_hash = ?').run(row.id_hash);
    return null;
  }
  state.db.prepare('UPDATE sessions SET last_seen_at = ? WHERE id_hash = ?').run(now, row.id_hash);
  return { idHash: row.id_hash, userId: row.user_id, kind: row.kind, createdAt: row.created_at };
}

/** Starts a session and returns its Set-Cookie value; `ip` is the caller's address, when known. */
export function startSession(
  state: ServiceState,
  userId: string,
  kind: Session['kind'],
  ip?: string,
): string {
  const { id, hash } = newSessionId();
  const now = Date.now();
  const ttl = state.settings.sessionTtlSeconds;
  const single = state.db
    .prepare('SELECT single_device_session FROM users WHERE id = ?')
    .get(userId) as { single_device_session: number } | undefined;
  if (single?.single_device_session)
    state.db.prepare('DELETE FROM sessions WHERE user_id = ?').run(userId);
  state.db
    .prepare(
      `INSERT INTO sessions (id_hash, user_id, kind, created_at, last_seen_at, expires_at, public_id, ip_address)
       VALUES (?, ?, ?, ?, ?, ?, ?, ?)`,
    )
    .run(hash, userId, kind, now, now, now + ttl * 1000, newId(), ip ?? null);
  return `${sessionCookie}=${id}; Path=/; Max-Age=${ttl}; HttpOnly; SameSite=Lax`;
}

export function endSession(state: ServiceState, session: Session): string {
  state.db.prepare('DELETE FROM sessions WHERE id_hash = ?').run(session.idHash);
  return clearedCookie();
}

export const clearedCookie = () => `${sessionCookie}=; Path=/; Max-Age=0; HttpOnly; SameSite=Lax`;
