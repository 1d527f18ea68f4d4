// Requests of the sign-in, sign-up and recovery pages and of sign-out. They go through the
// page's own fetch (inside the shell the platform bridge carries it natively), never through
// apiFetch: a 401 or 426 here is an ordinary failure, not an expired session or an outdated
// client.
import { API_BASE } from './api';
import { CLIENT_VERSION, apiErrorMessage, readJson } from './client';

export async function postAuth(
  path: string,
  body: Record<string, unknown>,
  withCredentials = true,
): Promise<Response> {
  return fetch(`${API_BASE}/${path}`, {
    method: 'POST',
    credentials: withCredentials ? 'include' : 'same-origin',
    headers: { 'Content-Type': 'application/json', 'X-Client-Version': CLIENT_VERSION },
    body: JSON.stringify(body),
  });
}

/** The answer's JSON object; a body that is not JSON counts as an empty object. */
export async function jsonOrEmpty(response: Response): Promise<Record<string, unknown>> {
  return (await readJson(response)) ?? {};
}

export const serverText = apiErrorMessage;

export function errorText(error: unknown, fallback: string): string {
  return error instanceof Error && error.message ? error.message : fallback;
}

export function textField(answer: Record<string, unknown>, ...names: string[]): string | undefined {
  for (const name of names) {
    const value = answer[name];
    if (typeof value === 'string' && value) return value;
  }
  return undefined;
}
