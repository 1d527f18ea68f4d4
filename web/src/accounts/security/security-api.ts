// The requests of the account security settings and the records the dialogs show. Reads go
// through `apiFetch`, so a 401 ends the session as everywhere else; a 403 means the server wants
// the password proven again, which `withFreshAuth` answers for the changes that ask for it.
import { API_BASE, ACCOUNT_MFA, ACCOUNT_PROFILE, ACCOUNT_SESSIONS } from '../../platform/api';
import { jsonOrEmpty } from '../../platform/auth-request';
import { apiErrorMessage, apiFetch } from '../../platform/client';
import { isNativeShell } from '../../platform/platform';
import { platformTag } from '../../platform/platform-tag';

export class FreshAuthRequiredError extends Error {
  constructor(message = 'fresh authentication required') {
    super(message);
    this.name = 'FreshAuthRequiredError';
  }
}

/** A refusal that carries the server's machine-readable reason. */
export class CodedError extends Error {
  constructor(
    message: string,
    readonly code: string,
  ) {
    super(message);
  }
}

export type Supported2FAMethods = string[];

export interface PasskeyRecord {
  credential_id: string;
  credentialDisplayName: string;
  created_at: string;
}

export interface SessionRecord {
  session_id: string;
  device: string;
  browser: string;
  lastActive: string;
  isCurrent: boolean;
}

const webauthnUrl = (path: string) => `${API_BASE}/webauthn/${path}`;

/** The shared rule of the security reads and deletions: 403 asks for a fresh sign-in. */
async function answerOf(response: Response, fallback: string): Promise<Record<string, unknown>> {
  const body = await jsonOrEmpty(response);
  if (response.status === 403) throw new FreshAuthRequiredError();
  if (!response.ok) throw new Error(apiErrorMessage(body, fallback));
  return body;
}

/** The registration requests treat 403 as any other refusal: no password prompt for them. */
async function plainAnswerOf(
  response: Response,
  fallback: string,
): Promise<Record<string, unknown>> {
  const body = await jsonOrEmpty(response);
  if (!response.ok) throw new Error(apiErrorMessage(body, fallback));
  return body;
}

const listOf = (value: unknown): unknown[] => (Array.isArray(value) ? value : []);
const text = (value: unknown): string => (typeof value === 'string' ? value : '');

export async function fetchProfileEmail(): Promise<string> {
  const body = await answerOf(await apiFetch(ACCOUNT_PROFILE), 'Failed to fetch profile');
  return text(body.email);
}

export async function fetchMfaMethods(): Promise<Supported2FAMethods> {
  const body = await answerOf(await apiFetch(ACCOUNT_MFA), 'Failed to fetch MFA methods');
  return listOf(body.active).filter((m): m is string => typeof m === 'string');
}

export const PASSKEY_REQUIRED_TEXT = 'A passkey is required before email 2FA can be turned off.';

/** Only the e-mail factor can be switched; a list without it changes nothing. */
export async function updateMfaMethods(
  entries: ReadonlyArray<{ method: string; enabled: boolean }>,
): Promise<Supported2FAMethods> {
  const email = entries.find((e) => e.method === 'email');
  if (!email) return [];
  const response = await apiFetch(ACCOUNT_MFA, {
    method: 'PATCH',
    json: { enabled: email.enabled },
  });
  if (response.status === 409) {
    throw new CodedError(
      apiErrorMessage(await jsonOrEmpty(response), PASSKEY_REQUIRED_TEXT),
      'passkey_required',
    );
  }
  await answerOf(response, 'Failed to update MFA methods');
  return fetchMfaMethods();
}

/** The passkeys in the server's order, named by their place in it. */
export async function listPasskeys(): Promise<PasskeyRecord[]> {
  const body = await answerOf(
    await apiFetch(webauthnUrl('credentials')),
    'Failed to fetch credentials',
  );
  return listOf(body.credentials)
    .filter(
      (c): c is Record<string, unknown> =>
        !!c &&
        typeof c === 'object' &&
        typeof (c as Record<string, unknown>).credential_id === 'string',
    )
    .map((c, index) => ({
      credential_id: c.credential_id as string,
      credentialDisplayName: `Passkey ${index + 1}`,
      created_at: text(c.created_at),
    }));
}

export async function deletePasskey(credentialId: string): Promise<void> {
  const response = await apiFetch(webauthnUrl(`credentials/${encodeURIComponent(credentialId)}`), {
    method: 'DELETE',
  });
  await answerOf(response, 'Failed to delete credential');
}

export async function beginPasskeyRegistration(): Promise<Record<string, unknown>> {
  const response = await apiFetch(webauthnUrl('options'), { method: 'POST', json: {} });
  return plainAnswerOf(response, 'Failed to get registration options');
}

export async function finishPasskeyRegistration(
  challengeId: unknown,
  credential: unknown,
): Promise<Record<string, unknown>> {
  const response = await apiFetch(webauthnUrl('register'), {
    method: 'POST',
    json: { challenge_id: challengeId, response: credential },
  });
  return plainAnswerOf(response, 'Failed to verify registration');
}

export function sessionRecord(raw: Record<string, unknown>): SessionRecord {
  const masked = text(raw.ip_address_masked);
  const isCurrent = raw.is_current === true;
  return {
    session_id: text(raw.session_id),
    device: masked ? `Device @ ${masked}` : 'This device',
    // The service does not say what each session runs; the current one is this client, which
    // inside the desktop shell is named by its platform, as its device reports name it.
    browser: isCurrent && isNativeShell() ? platformTag() : 'Web',
    lastActive: text(raw.last_active),
    isCurrent,
  };
}

/** The account's sessions, the current one first, the others in the server's order. */
export async function listSessions(): Promise<SessionRecord[]> {
  const body = await answerOf(await apiFetch(ACCOUNT_SESSIONS), 'Failed to fetch user sessions');
  const records = listOf(body.sessions)
    .filter((s): s is Record<string, unknown> => !!s && typeof s === 'object')
    .map(sessionRecord);
  return [...records.filter((s) => s.isCurrent), ...records.filter((s) => !s.isCurrent)];
}

export async function endSession(sessionId: string): Promise<void> {
  const response = await apiFetch(ACCOUNT_SESSIONS, {
    method: 'DELETE',
    json: { session_ids: [sessionId] },
  });
  await answerOf(response, 'Failed to delete session');
}
