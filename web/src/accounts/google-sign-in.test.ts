// The Google paths of the sign-in page with the server faked: the answers 200, 201 and 202, the
// native sign-in's failures, and where the provider's script may be loaded.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeShell } from '../platform/fake-shell.test-support';
import {
  GOOGLE_TEXTS,
  googleCredentialLogin,
  loadGoogleIdentity,
  nativeGoogleSignIn,
  type GoogleUi,
} from './google-sign-in';

function ui(answers: (string | null)[] = []) {
  const seen: {
    messages: string[];
    emails: string[];
    modes: string[];
    tokens: string[];
    opened: number;
    asked: string[];
  } = {
    messages: [],
    emails: [],
    modes: [],
    tokens: [],
    opened: 0,
    asked: [],
  };
  const page: GoogleUi & { loading: boolean[] } = {
    loading: [],
    showMessage: (t) => seen.messages.push(t),
    setLoading: (on) => page.loading.push(on),
    setEmail: (e) => seen.emails.push(e),
    setMode: (m) => seen.modes.push(m),
    setPendingToken: (t) => seen.tokens.push(t),
    openRegistration: () => (seen.opened += 1),
    closeRegistration: () => {},
    setBusy: () => {},
    askText: (q) => {
      seen.asked.push(q);
      return answers.shift() ?? null;
    },
    navigate: () => {},
  };
  return { page, seen };
}

function server(...answers: [number, Record<string, unknown>][]) {
  const bodies: unknown[] = [];
  vi.stubGlobal('fetch', async (_url: string, init: RequestInit) => {
    bodies.push(JSON.parse(String(init.body)));
    const [status, body] = answers.shift()!;
    return new Response(JSON.stringify(body), {
      status,
      headers: { 'Content-Type': 'application/json' },
    });
  });
  return bodies;
}

afterEach(() => vi.unstubAllGlobals());

describe('Google sign-in', () => {
  it.each([
    [
      'a known account fills the e-mail and switches to social_unlock only',
      {
        answer: [200, { email: 'known@example.test' }],
        credential: 'token-1',
        expected: { emails: ['known@example.test'], modes: ['social_unlock'], tokens: [] },
        opened: 0,
        messages: [],
      },
    ],
    [
      'a new account keeps the token, welcomes and opens the registration dialog',
      {
        answer: [201, { email: 'new@example.test' }],
        credential: 'token-2',
        expected: { emails: ['new@example.test'], modes: ['social_register'], tokens: ['token-2'] },
        opened: 1,
        messages: [GOOGLE_TEXTS.welcome],
      },
    ],
  ] as const)('%s', async (_title, { answer, credential, expected, opened, messages }) => {
    server([answer[0], answer[1]]);
    const { page, seen } = ui();
    await googleCredentialLogin(page, { credential });
    expect(seen).toMatchObject({ ...expected, opened });
    expect(seen.messages).toEqual(messages);
    expect(page.loading).toEqual([true, false]);
  });

  it('an e-mail code asked for is sent as typed, and an empty answer stops', async () => {
    const bodies = server([202, { mfa_required: 'email' }], [200, { email: 'known@example.test' }]);
    const first = ui([' 12345x ']);
    await googleCredentialLogin(first.page, { credential: 'token-3' });
    expect(first.seen.asked).toEqual([GOOGLE_TEXTS.codePrompt]);
    expect(bodies).toEqual([{ id_token: 'token-3' }, { id_token: 'token-3', otp_code: '12345x' }]);
    expect(first.seen.modes).toEqual(['social_unlock']);

    server([202, { mfa_required: 'email' }]);
    const second = ui(['  ']);
    await googleCredentialLogin(second.page, { credential: 'token-3' });
    expect(second.seen.messages).toEqual([GOOGLE_TEXTS.codeCancelled]);
    expect(second.page.loading).toEqual([true, false]);
  });

  it.each([
    [401, { error: 'Invalid Google sign-in.' }, 'Invalid Google sign-in.'],
    [500, {}, GOOGLE_TEXTS.authFailed],
  ])('status %i fails with the server text or the fallback', async (status, body, text) => {
    server([status, body]);
    const { page, seen } = ui();
    await googleCredentialLogin(page, { credential: 'token-4' });
    expect(seen.messages).toEqual([text]);
  });

  it.each([
    [{ idToken: '' }, GOOGLE_TEXTS.noIdToken],
    [{ somethingElse: 1 }, GOOGLE_TEXTS.noIdToken],
  ])('the native sign-in without a token (%j) says so', async (answer, text) => {
    installFakeShell({ 'plugin:google-auth|sign_in': () => answer });
    const { page, seen } = ui();
    await nativeGoogleSignIn(page);
    expect(seen.messages).toEqual([text]);
    expect(page.loading).toEqual([true, false]);
  });

  it('a native failure without a text shows the fallback', async () => {
    installFakeShell({
      'plugin:google-auth|sign_in': () => {
        throw {};
      },
    });
    const { page, seen } = ui();
    await nativeGoogleSignIn(page);
    expect(seen.messages).toEqual([GOOGLE_TEXTS.nativeFailed]);
  });

  it("inside the shell the provider's script is never added to the page", async () => {
    installFakeShell();
    const appended: unknown[] = [];
    vi.stubGlobal('document', {
      head: { append: (n: unknown) => appended.push(n) },
      createElement: () => ({}),
    });
    expect(await loadGoogleIdentity('http://127.0.0.1:47806')).toBeUndefined();
    expect(appended).toEqual([]);
  });
});
