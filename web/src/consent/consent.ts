// The visitor's answer to which optional cookies and data uses they accept: kept in the
// first-party cookie "qvn_consent" for a year, announced to the page with the window event
// "qvn:consent", and sent to the server while someone is signed in. Nothing else in the
// application changes its behaviour by the answer.
import { apiFetch } from '../platform/client';
import { ACCOUNT_CONSENT } from '../platform/api';

export const CONSENT_COOKIE = 'qvn_consent';
export const CONSENT_POLICY_VERSION = 'qvn-dev-policy-v1';
export const CONSENT_MAX_AGE = 31536000;
export const CONSENT_EVENT = 'qvn:consent';
export const OPEN_CONSENT_PREFS_EVENT = 'qvn:open-consent-prefs';

export interface ConsentChoice {
  analytics: boolean;
  marketing_emails: boolean;
  optional_cookies: boolean;
}

export type ConsentKey = 'essential' | keyof ConsentChoice;

export interface ConsentCategory {
  key: ConsentKey;
  label: string;
  description: string;
  alwaysOn: boolean;
}

export const CONSENT_CATEGORIES: readonly ConsentCategory[] = [
  {
    key: 'essential',
    label: 'Essential',
    description:
      'Required for authentication, security, and core functionality. Cannot be disabled.',
    alwaysOn: true,
  },
  {
    key: 'optional_cookies',
    label: 'Functional cookies',
    description:
      'reCAPTCHA (Google), Google Fonts, and other third-party scripts that enhance usability.',
    alwaysOn: false,
  },
  {
    key: 'analytics',
    label: 'Analytics',
    description:
      'Anonymous usage metrics that help us improve the product. No personal identifiers.',
    alwaysOn: false,
  },
  {
    key: 'marketing_emails',
    label: 'Marketing emails',
    description:
      'Occasional product updates and feature announcements. You can unsubscribe at any time.',
    alwaysOn: false,
  },
];

const choice = (all: boolean): ConsentChoice => ({
  analytics: all,
  marketing_emails: all,
  optional_cookies: all,
});

/** The first cookie named exactly `name`, URL-decoded; undefined when there is none. */
export function readCookie(name: string, cookieText: string = document.cookie): string | undefined {
  for (const pair of cookieText.split('; ')) {
    if (!pair.startsWith(`${name}=`)) continue;
    return decodeOnce(pair.slice(name.length + 1));
  }
  return undefined;
}

function decodeOnce(text: string): string {
  try {
    return decodeURIComponent(text);
  } catch {
    return text;
  }
}

/** Whether the stored value counts as an answer (it starts with "granted-"). */
export function hasConsentAnswer(cookieText: string = document.cookie): boolean {
  return readCookie(CONSENT_COOKIE, cookieText)?.startsWith('granted-') ?? false;
}

/**
 * The stored choice. Only the three known members are taken from an encoded choice, and only
 * when they are booleans: anything else in the cookie (which any script of the origin or an
 * older build may have written) must not reach the choice or the server record.
 */
export function readConsent(cookieText: string = document.cookie): ConsentChoice {
  const value = readCookie(CONSENT_COOKIE, cookieText);
  if (value === undefined || value === 'needed' || !value.startsWith('granted-'))
    return choice(false);
  if (value === 'granted-all') return choice(true);
  if (value === 'granted-essential') return choice(false);
  const result = choice(false);
  try {
    // readCookie decoded the cookie once; the part after "granted-" is decoded once more.
    const parsed: unknown = JSON.parse(decodeOnce(value.slice('granted-'.length)));
    if (parsed && typeof parsed === 'object' && !Array.isArray(parsed)) {
      for (const key of Object.keys(result) as (keyof ConsentChoice)[]) {
        const member = (parsed as Record<string, unknown>)[key];
        if (typeof member === 'boolean') result[key] = member;
      }
    }
  } catch {
    // Not JSON: every optional category counts as refused.
  }
  return result;
}

/** The cookie value's part after "granted-" for a choice: its compact JSON, URL-encoded. */
export function encodeConsentChoice(c: ConsentChoice): string {
  return encodeURIComponent(
    JSON.stringify({
      analytics: c.analytics,
      marketing_emails: c.marketing_emails,
      optional_cookies: c.optional_cookies,
    }),
  );
}

/** The cookie text written for `encoded` (the part after "granted-", already encoded). */
export function consentCookieText(encoded: string, protocol: string = location.protocol): string {
  const attributes = ['Path=/', `Max-Age=${CONSENT_MAX_AGE}`];
  if (protocol === 'https:') attributes.push('Secure');
  attributes.push('SameSite=Lax');
  return [`${CONSENT_COOKIE}=granted-${encoded}`, ...attributes].join('; ');
}

export function writeConsentCookie(encoded: string): void {
  document.cookie = consentCookieText(encoded);
}

export function announceConsent(accepted: boolean, categories: ConsentChoice): void {
  window.dispatchEvent(new CustomEvent(CONSENT_EVENT, { detail: { accepted, categories } }));
}

function signedIn(): boolean {
  try {
    return !!localStorage.getItem('user_email');
  } catch {
    return false;
  }
}

/** Sends the banner's answer while someone is signed in; never fails. */
export async function syncConsent(c: Partial<ConsentChoice>): Promise<void> {
  if (!signedIn()) return;
  try {
    await apiFetch(ACCOUNT_CONSENT, {
      method: 'PATCH',
      silentUnauthorized: true,
      json: {
        marketing_emails: c.marketing_emails ?? null,
        analytics: c.analytics ?? null,
        optional_cookies: c.optional_cookies ?? null,
        policy_version_hash: CONSENT_POLICY_VERSION,
      },
    });
  } catch {
    // The cookie and the event already carry the answer.
  }
}

/** The preferences modal's request, signed in or not; a 401 takes the API client's course. */
export async function savePreferences(c: ConsentChoice): Promise<void> {
  try {
    await apiFetch(ACCOUNT_CONSENT, { method: 'PATCH', json: { categories: { ...c } } });
  } catch {
    // Ignored: the cookie is written regardless.
  }
}

/** What a saved preferences choice does: the cookie, then the event. */
export function storeChosenConsent(c: ConsentChoice): void {
  writeConsentCookie(encodeConsentChoice(c));
  announceConsent(true, c);
}
