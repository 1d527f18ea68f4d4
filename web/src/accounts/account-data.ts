// The requests of the data export and the account deletion, and the rule of the deletion form.
import { ACCOUNT, ACCOUNT_DELETION_CANCEL, ACCOUNT_EXPORT } from '../platform/api';
import { jsonOrEmpty } from '../platform/auth-request';
import { apiErrorMessage, apiFetch } from '../platform/client';

export const DELETION_PHRASE = 'DELETE MY ACCOUNT';

/** "Delete my account" is offered only for the exact phrase (blanks around it aside) and a password of 8 or more. */
export function canSubmitDeletion(phrase: string, password: string, busy: boolean): boolean {
  return phrase.trim() === DELETION_PHRASE && password.length >= 8 && !busy;
}

export interface LastExport {
  requested_at?: string;
  status?: string;
  download_url?: string;
}

function messageOf(error: unknown, fallback: string): string {
  return error instanceof Error && error.message ? error.message : fallback;
}

async function failure(response: Response, answer: unknown): Promise<never> {
  throw new Error(apiErrorMessage(answer, `HTTP ${response.status}`));
}

/** The latest export request, or null; any failure reads as none. */
export async function readLastExport(): Promise<LastExport | null> {
  try {
    const response = await apiFetch(ACCOUNT_EXPORT);
    if (!response.ok) return null;
    const last = (await jsonOrEmpty(response)).last_export;
    return last && typeof last === 'object' ? (last as LastExport) : null;
  } catch {
    return null;
  }
}

export async function requestExport(): Promise<{ estimated_ready_at?: string }> {
  try {
    const response = await apiFetch(ACCOUNT_EXPORT, { method: 'POST' });
    const answer = (await response.json()) as Record<string, unknown>;
    if (!response.ok) return failure(response, answer);
    return answer as { estimated_ready_at?: string };
  } catch (error) {
    throw new Error(messageOf(error, 'Export request failed. Please try again.'));
  }
}

export interface DeletionReceipt {
  scheduled_hard_deletion_at?: string;
}

/** Schedules the deletion: the one request that carries the account password itself. */
export async function scheduleDeletion(
  password: string,
  phrase: string,
  captchaToken = '',
): Promise<DeletionReceipt> {
  const body: Record<string, string> = {
    password,
    confirmation_phrase: phrase.trim(),
    confirmation: phrase.trim(),
  };
  if (captchaToken) body.cf_turnstile_response = captchaToken;
  try {
    const response = await apiFetch(ACCOUNT, { method: 'DELETE', json: body });
    const answer = (await response.json()) as Record<string, unknown>;
    if (!response.ok) return failure(response, answer);
    return answer as DeletionReceipt;
  } catch (error) {
    throw new Error(messageOf(error, 'Deletion failed. Please try again.'));
  }
}

export async function cancelDeletion(): Promise<void> {
  try {
    const response = await apiFetch(ACCOUNT_DELETION_CANCEL, { method: 'POST' });
    const answer = await jsonOrEmpty(response);
    if (!response.ok) return failure(response, answer);
  } catch (error) {
    throw new Error(messageOf(error, 'Cancellation failed.'));
  }
}

/** A date text in the web view's local date-and-time form; "—" when there is none. */
export function localDateTime(text: string | undefined): string {
  if (!text) return '—';
  const when = new Date(text);
  return Number.isNaN(when.getTime()) ? text : when.toLocaleString();
}
