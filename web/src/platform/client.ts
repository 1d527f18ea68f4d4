// The API client: the one call through which the web application talks to the service's JSON
// API. Requests go through the native HTTP client (platformFetch) with the client-version header
// and the session cookie the client keeps; 426 and 401 answers become application-wide events.
// Nothing is retried, timed out or queued. Runs on the page's event loop.
import { platformFetch } from './platform';
import { CLIENT_VERSION } from './version';

export { CLIENT_VERSION };

export interface UpgradeRequiredPayload {
  error: string;
  minVersion?: string;
  storeUrl?: string;
  [field: string]: unknown;
}

/** The service's error answer: an error text, or an error object holding a message. */
export interface ApiError {
  error?: string | { message?: string; [field: string]: unknown };
  [field: string]: unknown;
}

export interface ApiFetchOptions extends Omit<RequestInit, 'headers' | 'body'> {
  /** Sent as the JSON body (also when null), with "Content-Type: application/json". */
  json?: unknown;
  body?: BodyInit | null;
  headers?: Record<string, string>;
  /** A 401 answer is returned like any other instead of ending the session. */
  silentUnauthorized?: boolean;
}

type SessionExpiredHandler = (message: string) => void;
type UpgradeRequiredHandler = (payload: UpgradeRequiredPayload) => void;

let sessionExpiredHandler: SessionExpiredHandler | null = null;
let upgradeRequiredHandler: UpgradeRequiredHandler | null = null;

/** The text to show for an error answer: error.message, else error, else the fallback. */
export function apiErrorMessage(answer: unknown, fallback: string): string {
  if (answer === null || typeof answer !== 'object') return fallback;
  const error = (answer as ApiError).error;
  if (error !== null && typeof error === 'object') {
    return typeof error.message === 'string' && error.message ? error.message : fallback;
  }
  return typeof error === 'string' && error ? error : fallback;
}

/** The answer's JSON object; undefined when the body is not JSON or not an object (an array is
 * not one). Every reader of the service's answers goes through it. */
export async function readJson(response: Response): Promise<Record<string, unknown> | undefined> {
  try {
    const value: unknown = await response.json();
    return value !== null && typeof value === 'object' && !Array.isArray(value)
      ? (value as Record<string, unknown>)
      : undefined;
  } catch {
    return undefined;
  }
}

/** Hands a 426 answer to the upgrade-required handler and throws its error text. */
export async function handleUpgradeRequired(response: Response): Promise<never> {
  const payload: UpgradeRequiredPayload = { error: 'This client version is no longer supported.' };
  const answer = await readJson(response.clone());
  if (answer) Object.assign(payload, answer);
  // A text, even an empty one, is the answer's own: the overlay shows its fallback with the
  // minimum version for an empty one. Only an error object is read for its message.
  const message =
    typeof payload.error === 'string'
      ? payload.error
      : apiErrorMessage(payload, 'This client version is no longer supported.');
  try {
    upgradeRequiredHandler?.({ ...payload, error: message });
  } catch {
    // The handler's own failure must not hide the answer from the caller.
  }
  throw new Error(message);
}

/** Hands a 401 answer to the session-expired handler and throws its error text. */
export async function handleUnauthorized(response: Response): Promise<never> {
  const message = apiErrorMessage(await readJson(response.clone()), 'Session expired');
  try {
    sessionExpiredHandler?.(message);
  } catch {
    // As above: the caller still gets the failure.
  }
  throw new Error(message);
}

/** Registers the session-expired handler; the returned function removes it if still in place. */
export function setSessionExpiredHandler(handler: SessionExpiredHandler): () => void {
  sessionExpiredHandler = handler;
  return () => {
    if (sessionExpiredHandler === handler) sessionExpiredHandler = null;
  };
}

/** Registers the upgrade-required handler; the returned function removes it if still in place. */
export function setUpgradeRequiredHandler(handler: UpgradeRequiredHandler): () => void {
  upgradeRequiredHandler = handler;
  return () => {
    if (upgradeRequiredHandler === handler) upgradeRequiredHandler = null;
  };
}

// Header names are case-insensitive: a caller's "x-client-version" must replace ours, not join it.
function overlay(target: Record<string, string>, extra: Record<string, string> | undefined): void {
  for (const [name, value] of Object.entries(extra ?? {})) {
    for (const existing of Object.keys(target)) {
      if (existing.toLowerCase() === name.toLowerCase()) delete target[existing];
    }
    target[name] = value;
  }
}

/** A request to the service's API; url is a full URL built from API_BASE. */
export async function apiFetch(url: string, options: ApiFetchOptions = {}): Promise<Response> {
  const { body, headers, json, silentUnauthorized, ...rest } = options;
  const hasJson = json !== undefined;
  const merged: Record<string, string> = {};
  if (hasJson) merged['Content-Type'] = 'application/json';
  merged['X-Client-Version'] = CLIENT_VERSION;
  overlay(merged, headers);
  const response = await platformFetch(url, {
    credentials: 'include',
    ...rest,
    headers: merged,
    body: hasJson ? JSON.stringify(json) : body,
  });
  if (response.status === 426) return handleUpgradeRequired(response);
  if (response.status === 401 && silentUnauthorized !== true) return handleUnauthorized(response);
  return response;
}
