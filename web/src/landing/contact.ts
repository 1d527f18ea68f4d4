// The contact form's rules and request, apart from its page so they can be tested alone.
import { CONTACT, SUPPORT_EMAIL } from '../platform/api';
import { isNativeShell, openUrl } from '../platform/platform';
import { CLIENT_VERSION } from '../platform/version';

export interface ContactFields {
  name: string;
  email: string;
  subject: string;
  message: string;
}

const EMAIL = /^[^@\s]+@[^@\s]+\.[^@\s]+$/;

export function contactReady(f: ContactFields): boolean {
  return (
    f.name.trim().length >= 2 &&
    EMAIL.test(f.email.trim()) &&
    f.subject.trim() !== '' &&
    f.message.trim().length >= 10
  );
}

/**
 * Posts the message with the page's fetch, which outside the shell adds no version header of its
 * own; an answer outside 2xx fails with "HTTP " + status.
 */
export async function sendContact(f: ContactFields, captchaToken: string): Promise<void> {
  const body: Record<string, string> = {
    name: f.name.trim(),
    email: f.email.trim(),
    subject: f.subject.trim(),
    message: f.message.trim(),
  };
  if (captchaToken) body.cf_turnstile_response = captchaToken;
  const response = await fetch(CONTACT, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-Client-Version': CLIENT_VERSION },
    body: JSON.stringify(body),
  });
  if (response.status < 200 || response.status > 299) throw new Error(`HTTP ${response.status}`);
}

/** The mailto address of the fallback: the prefixed subject and a body naming the sender. */
export function contactMailto(f: ContactFields, to: string = SUPPORT_EMAIL): string {
  const subject = `[quorvane] ${f.subject.trim()}`;
  const body = [`From: ${f.name.trim()} <${f.email.trim()}>`, '', f.message.trim()].join('\n');
  return `mailto:${to}?subject=${encodeURIComponent(subject)}&body=${encodeURIComponent(body)}`;
}

/**
 * Hands a mailto address to the system's mail program. The shell's opener does it there; a
 * browser has no opener, so the address is followed as a link, which the browser gives to its
 * mail handler without leaving the page.
 */
export function openMail(url: string): void {
  if (isNativeShell()) {
    openUrl(url);
    return;
  }
  const link = document.createElement('a');
  link.href = url;
  link.style.display = 'none';
  document.body.append(link);
  link.click();
  link.remove();
}
