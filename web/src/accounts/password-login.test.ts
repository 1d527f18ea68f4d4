// @vitest-environment happy-dom
// A failed password sign-in empties local storage (the marker, the preferences, every key) but
// keeps the page's cookies, which inside the shell live there as well: the consent choice must
// survive a mistyped password as a browser's cookies would. A sign-in answered without the wrap
// of the master key still signs in.
import 'fake-indexeddb/auto';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { TEST_resetKeyVault, loadFek } from '../crypto/key-vault';
import { COOKIE_JAR_KEY } from '../platform/local-cookies';
import { createPasswordLogin, type LoginUi } from './password-login';

const JAR = '[{"name":"qvn_consent","value":"granted-all","path":"/","expires":9000000000000}]';

function ui(): LoginUi & { messages: string[]; cleared: number } {
  const shown = { messages: [] as string[], cleared: 0 };
  return Object.assign(shown, {
    showMessage: (text: string) => shown.messages.push(text),
    openCodeDialog: () => {},
    closeCodeDialog: () => {},
    clearPassword: () => (shown.cleared += 1),
    setLoading: () => {},
    navigate: () => {},
  });
}

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  for (const [key, value] of [
    [COOKIE_JAR_KEY, JAR],
    ['user_id', 'u1'],
    ['user_email', 'ada@example.test'],
    ['theme', 'qvn-light'],
    ['app-language', 'it'],
    ['qvn_view_mode', 'list'],
  ]) {
    localStorage.setItem(key!, value!);
  }
  sessionStorage.setItem('kept', 'yes');
});

afterEach(() => {
  localStorage.clear();
  sessionStorage.clear();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const json = (status: number, body: unknown) =>
  new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } });

// The sign-in derives keys with the real iteration counts, seconds apiece on a loaded machine.
describe('a failed password sign-in', () => {
  test.each([
    [
      'a refused password',
      async (path: string) =>
        path.endsWith('pre-auth')
          ? json(200, { public_salt: 'cd'.repeat(32) })
          : json(401, { error: 'Invalid email or password.' }),
      'Invalid email or password.',
    ],
    [
      'an unknown account',
      async () => json(404, { error: 'Account not found.' }),
      'Could not fetch auth parameters.',
    ],
    [
      'a network failure',
      async () => Promise.reject(new TypeError('Failed to fetch')),
      'Failed to fetch',
    ],
  ])('after %s empties local storage but the cookies', async (_what, answer, message) => {
    vi.stubGlobal('fetch', (input: RequestInfo | URL) => answer(String(input)));
    const shown = ui();
    await createPasswordLogin(shown).passwordLogin('ada@example.test', 'Wrong-Passw0rd');
    expect(shown.messages).toEqual([message]);
    expect(shown.cleared).toBe(1);
    expect(Object.keys(localStorage)).toEqual([COOKIE_JAR_KEY]);
    expect(localStorage.getItem(COOKIE_JAR_KEY)).toBe(JAR);
    // Session storage is not this path's to empty.
    expect(sessionStorage.getItem('kept')).toBe('yes');
  });
});

vi.mock('../crypto/share-keys', () => ({ ensureX25519Keypair: vi.fn(async () => ({})) }));

test('a 200 answer without either wrap still signs in and goes to the dashboard, with no key stored', async () => {
  TEST_resetKeyVault();
  localStorage.clear();
  vi.stubGlobal('fetch', async (input: RequestInfo | URL) =>
    String(input).endsWith('pre-auth')
      ? json(200, { public_salt: 'cd'.repeat(32) })
      : json(200, { userId: 'u-7', npub: 'npub1me' }),
  );
  const shown = ui();
  const paths: string[] = [];
  shown.navigate = (path) => paths.push(path);
  await createPasswordLogin(shown).passwordLogin('ada@example.test', 'Right-Passw0rd');
  expect(shown.messages).toEqual([]);
  expect(paths).toEqual(['/dashboard']);
  expect([localStorage.getItem('user_id'), localStorage.getItem('user_email')]).toEqual([
    'u-7',
    'ada@example.test',
  ]);
  expect(localStorage.getItem('npub')).toBe('npub1me');
  expect(await loadFek()).toBeNull();
});
