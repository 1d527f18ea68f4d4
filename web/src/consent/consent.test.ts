// @vitest-environment happy-dom
import { afterEach, describe, expect, test, vi } from 'vitest';
import {
  COOKIE_JAR_KEY,
  readCookieText,
  writeCookieText,
  type CookieJarEnvironment,
} from '../platform/local-cookies';
import { clearStoredState } from '../platform/session';
import {
  consentCookieText,
  encodeConsentChoice,
  readConsent,
  readCookie,
  syncConsent,
} from './consent';

const none = { analytics: false, marketing_emails: false, optional_cookies: false };
const every = { analytics: true, marketing_emails: true, optional_cookies: true };
const enc = (value: unknown) =>
  encodeURIComponent(encodeURIComponent(typeof value === 'string' ? value : JSON.stringify(value)));

describe('readConsent', () => {
  test.each([
    ['no cookie', '', none],
    ['needed', 'qvn_consent=needed', none],
    ['granted-all', 'qvn_consent=granted-all', every],
    ['granted-essential', 'qvn_consent=granted-essential', none],
    [
      'an encoded choice',
      `qvn_consent=granted-${enc({ analytics: true, marketing_emails: false, optional_cookies: true })}`,
      { analytics: true, marketing_emails: false, optional_cookies: true },
    ],
    [
      'extra and non-boolean members',
      `qvn_consent=granted-${enc('{"analytics":"yes","marketing_emails":1,"optional_cookies":true,"essential":false,"__proto__":{"analytics":true},"evil":"<b>"}')}`,
      { analytics: false, marketing_emails: false, optional_cookies: true },
    ],
    ['a JSON array', `qvn_consent=granted-${enc([true, true, true])}`, none],
    ['garbage after granted-', 'qvn_consent=granted-%7Bnot json', none],
    ['a value without granted-', 'qvn_consent=yes', none],
    ['a cookie whose name only ends in the name', 'xqvn_consent=granted-all', none],
    [
      'the first of two pairs',
      'a=1; qvn_consent=granted-all; qvn_consent=granted-essential',
      every,
    ],
  ])('%s', (_name, cookie, expected) => {
    const choice = readConsent(cookie);
    expect(choice).toEqual(expected);
    expect(Object.keys(choice).sort()).toEqual([
      'analytics',
      'marketing_emails',
      'optional_cookies',
    ]);
  });
});

describe('the consent cookie', () => {
  test('attributes in order; Secure only over https', () => {
    expect(consentCookieText('all', 'http:')).toBe(
      'qvn_consent=granted-all; Path=/; Max-Age=31536000; SameSite=Lax',
    );
    expect(consentCookieText('all', 'https:')).toBe(
      'qvn_consent=granted-all; Path=/; Max-Age=31536000; Secure; SameSite=Lax',
    );
    expect(consentCookieText('all', 'quorvane:')).not.toContain('Secure');
  });

  test('an encoded choice reads back as itself', () => {
    const chosen = { analytics: false, marketing_emails: true, optional_cookies: false };
    expect(encodeConsentChoice(chosen)).toBe(
      encodeURIComponent('{"analytics":false,"marketing_emails":true,"optional_cookies":false}'),
    );
    expect(
      readConsent(`qvn_consent=${encodeURIComponent(`granted-${encodeConsentChoice(chosen)}`)}`),
    ).toEqual(chosen);
    expect(readCookie('qvn_consent', 'qvn_consent=a%20b')).toBe('a b');
  });
});

describe('syncConsent', () => {
  afterEach(() => {
    vi.unstubAllGlobals();
    localStorage.clear();
  });

  test('sends nothing while nobody is signed in, and never fails', async () => {
    const fetch = vi.fn(() => Promise.reject(new Error('offline')));
    vi.stubGlobal('fetch', fetch);
    await syncConsent(every);
    expect(fetch).not.toHaveBeenCalled();
    localStorage.setItem('user_email', 'a@example.test');
    await expect(syncConsent(none)).resolves.toBeUndefined();
    expect(fetch).toHaveBeenCalledOnce();
  });
});

// The cookie store of the shell's own origin, over plain maps standing in for the two storages.
describe('the local cookie store', () => {
  function environment(path = '/dashboard') {
    const stores = [new Map<string, string>(), new Map<string, string>()];
    const storage = (m: Map<string, string>) => ({
      getItem: (k: string) => m.get(k) ?? null,
      setItem: (k: string, v: string) => void m.set(k, v),
      removeItem: (k: string) => void m.delete(k),
    });
    let now = 1_000_000;
    const env: CookieJarEnvironment & { path: () => string } = {
      persistent: storage(stores[0]!),
      session: storage(stores[1]!),
      path: () => path,
      now: () => now,
      host: 'localhost',
    };
    return {
      env,
      persistent: stores[0]!,
      session: stores[1]!,
      advance: (ms: number) => (now += ms),
      at: (p: string) => (path = p),
    };
  }

  test('a Max-Age cookie is kept persistently and expires after its age', () => {
    const jar = environment();
    writeCookieText(jar.env, consentCookieText('all', 'quorvane:'));
    expect(readCookieText(jar.env)).toBe('qvn_consent=granted-all');
    expect(JSON.parse(jar.persistent.get(COOKIE_JAR_KEY)!)[0]).toMatchObject({
      path: '/',
      sameSite: 'Lax',
    });
    jar.advance(31536000 * 1000 - 1);
    expect(readCookieText(jar.env)).toBe('qvn_consent=granted-all');
    jar.advance(1);
    expect(readCookieText(jar.env)).toBe('');
  });

  test('a rewrite replaces, Max-Age=0 deletes, a session cookie stays out of the persistent store', () => {
    const jar = environment();
    writeCookieText(jar.env, 'a=1; Path=/; Max-Age=60');
    writeCookieText(jar.env, 'a=2; Path=/; Max-Age=60');
    writeCookieText(jar.env, 's=x; Path=/');
    expect(readCookieText(jar.env)).toBe('a=2; s=x');
    expect(jar.persistent.get(COOKIE_JAR_KEY)).not.toContain('"s"');
    writeCookieText(jar.env, 'a=; Path=/; Max-Age=0');
    expect(readCookieText(jar.env)).toBe('s=x');
  });

  test('Path, Expires and Domain as a browser reads them', () => {
    const jar = environment('/account/export');
    writeCookieText(jar.env, 'deep=1; Path=/account');
    writeCookieText(jar.env, 'top=1; Path=/');
    writeCookieText(jar.env, 'old=1; Path=/; Expires=Thu, 01 Jan 1970 00:00:00 GMT');
    writeCookieText(jar.env, 'foreign=1; Path=/; Domain=example.com');
    writeCookieText(jar.env, 'here=1; Path=/; Domain=localhost');
    expect(readCookieText(jar.env)).toBe('deep=1; top=1; here=1');
    jar.at('/accounts');
    expect(readCookieText(jar.env)).toBe('top=1; here=1');
  });
});

test('emptying the storages keeps the cookie store, as a browser keeps its cookies', () => {
  localStorage.setItem('user_id', 'u1');
  localStorage.setItem(
    COOKIE_JAR_KEY,
    '[{"name":"qvn_consent","value":"granted-all","path":"/","expires":9e15}]',
  );
  sessionStorage.setItem('random-color-accent', 'red');
  sessionStorage.setItem(COOKIE_JAR_KEY, '[{"name":"s","value":"1","path":"/"}]');
  clearStoredState();
  expect(Object.keys(localStorage)).toEqual([COOKIE_JAR_KEY]);
  expect(Object.keys(sessionStorage)).toEqual([COOKIE_JAR_KEY]);
  localStorage.clear();
  sessionStorage.clear();
});
