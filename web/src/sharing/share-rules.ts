// The rules of shares that do not need a page: the expiry choices and the expiry they request,
// the share link, the texts of the public page's load failures, the dates the lists show, and
// the name a received file is saved under.
import { API_BASE } from '../platform/api';

export const SHARE_EXPIRY_OPTIONS = [
  { label: '7 days', seconds: 604800 },
  { label: '30 days', seconds: 2592000 },
  { label: '90 days', seconds: 7776000 },
  // 364 days: the service counts a year of shares in whole weeks.
  { label: '1 year', seconds: 31449600 },
] as const;

export const DEFAULT_SHARE_EXPIRY = SHARE_EXPIRY_OPTIONS[1].seconds;

/** The `expires_at` of a share made now: whole Unix seconds, rounded down, plus the choice. */
export function expiresAtFor(seconds: number, nowMs = Date.now()): number {
  return Math.floor(nowMs / 1000) + seconds;
}

/**
 * The service's public web origin from the build settings. The page's own origin would not do:
 * inside the shell it is quorvane://localhost, which no one else can open.
 */
export const PUBLIC_WEB_ORIGIN = new URL(API_BASE).origin;

export function shareLink(shareId: string, origin: string = PUBLIC_WEB_ORIGIN): string {
  return `${origin}/s/${encodeURIComponent(shareId)}`;
}

export const shareApi = (shareId: string, rest = '') =>
  `${API_BASE}/shares/${encodeURIComponent(shareId)}${rest}`;

export const SHARE_TEXTS = {
  notFound: 'Share not found — it may have been revoked or the link may be wrong.',
  privateToUser:
    'This link is private to a specific Quorvane user — sign in with that account to open it.',
  gone: 'This share is no longer available (expired or revoked by the sender).',
  loadFailed: 'Could not load this share. Try again in a moment.',
  passkeyOnly: 'This share requires a passkey on the device you originally received it on.',
  noAccount: 'No Quorvane account found for that email.',
  noPublicKey:
    "That user hasn't opened the Share feature yet. Ask them to sign in once so we can register their public key.",
  shortPassword: 'Password must be at least 8 characters.',
  wrongPassword: 'Wrong password. Check the password the sender gave you and try again.',
  keyNotOpened: "This file's key could not be opened with your encryption key.",
  failed: 'Something went wrong. Please try again.',
} as const;

/**
 * The text a failure shows. Some engines give their crypto failures no message at all (an
 * AES-GCM refusal in Chromium), and an empty line would leave the user with nothing; those say
 * `fallback` instead.
 */
export function failureText(error: unknown, fallback: string = SHARE_TEXTS.failed): string {
  if (error instanceof Error) return error.message || fallback;
  if (error !== null && typeof error === 'object') {
    const message = (error as { message?: unknown }).message;
    if (typeof message === 'string' && message) return message;
    return fallback;
  }
  return (typeof error === 'string' && error) || fallback;
}

/** The public page's text for a refused share-information request. */
export function shareLoadFailureText(status: number, body: string): string {
  if (status === 404) return SHARE_TEXTS.notFound;
  if (status === 403) return SHARE_TEXTS.privateToUser;
  if (body.includes('share_expired') || body.includes('share_revoked')) return SHARE_TEXTS.gone;
  return SHARE_TEXTS.loadFailed;
}

const dateFormat: Intl.DateTimeFormatOptions = { year: 'numeric', month: 'short', day: 'numeric' };

/** Unix seconds or a date text, as the locale's date; nothing when absent or unreadable. */
export function shareDate(value: number | string | null | undefined): string {
  if (value === null || value === undefined || value === '') return '';
  const time = typeof value === 'number' ? value * 1000 : Date.parse(value);
  return Number.isFinite(time) ? new Date(time).toLocaleDateString(undefined, dateFormat) : '';
}

export const FALLBACK_SHARED_NAME = 'shared-file';

// Control characters, and the bidirectional controls that make "invoice\u202etxt.exe" show as
// "invoiceexe.txt".
// eslint-disable-next-line no-control-regex
const NAME_CONTROLS = /[\u0000-\u001f\u007f\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]/g;

/**
 * The name a received file is offered under. The sender chose it, so it is only ever a base
 * name for the save dialog: no folders, no control characters, never "." or "..".
 */
export function saveNameOf(name: string | null | undefined): string {
  const base = (name ?? '').split(/[/\\]/).pop() ?? '';
  const clean = base.replace(NAME_CONTROLS, '').trim();
  return clean === '' || clean === '.' || clean === '..' ? FALLBACK_SHARED_NAME : clean;
}
