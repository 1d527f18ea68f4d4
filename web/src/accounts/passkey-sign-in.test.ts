// The passkey way in with the shell's passkey plugin and the server faked: which errors end it
// silently, when a key already on hand is reused, and the unlock prompt's loop.
import 'fake-indexeddb/auto';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { bufferToBase64 } from '../crypto/codecs';
import { TEST_resetKeyVault, loadFek, saveFek } from '../crypto/key-vault';
import { generateFek, wrapFek } from '../crypto/keys';
import { encryptString } from '../crypto/sealed';
import { installFakeShell } from '../platform/fake-shell.test-support';
import { NO_SECURITY_KEY_TEXT } from '../platform/platform';

vi.mock('../crypto/share-keys', () => ({ ensureX25519Keypair: vi.fn(async () => ({})) }));

const { PASSKEY_TEXTS, UNLOCK_PROMPT, isCancellation, passkeySignIn } =
  await import('./passkey-sign-in');

const email = 'owner@example.test';
const password = 'Right-Passw0rd';

interface Account {
  fek: CryptoKey;
  answer: Record<string, unknown>;
}

async function account(): Promise<Account> {
  const fek = await generateFek();
  const wrap = await wrapFek(fek, password);
  return {
    fek,
    answer: {
      user_id: 'user-1',
      npub: 'npub1test',
      encrypted_nsec: await encryptString('nsec1secret', fek),
      encrypted_efk_hex: bufferToBase64(wrap.encryptedEFK),
      salt_hex_efk: bufferToBase64(wrap.salt),
    },
  };
}

function fakeServer(answer: Record<string, unknown>) {
  const posted: string[] = [];
  vi.stubGlobal('fetch', async (url: string) => {
    const path = url.slice(url.indexOf('/apiv2/') + 7);
    posted.push(path);
    const body =
      path === 'webauthn/authenticate/options'
        ? {
            has_passkey: true,
            challenge_id: 'c1',
            options: { publicKey: { challenge: 'AAAA', rpId: 'localhost' } },
          }
        : answer;
    return new Response(JSON.stringify(body), {
      status: 200,
      headers: { 'Content-Type': 'application/json' },
    });
  });
  return posted;
}

function ui(passwords: (string | null)[] = []) {
  const messages: string[] = [];
  const prompts: unknown[] = [];
  const paths: string[] = [];
  return {
    messages,
    prompts,
    paths,
    showMessage: (text: string) => messages.push(text),
    setLoading: vi.fn(),
    clearPassword: vi.fn(),
    askPassword: async (prompt: unknown) => {
      prompts.push(prompt);
      return passwords.shift() ?? null;
    },
    navigate: (path: string) => paths.push(path),
  };
}

beforeEach(() => {
  TEST_resetKeyVault();
  const store = new Map<string, string>();
  vi.stubGlobal('localStorage', {
    getItem: (k: string) => store.get(k) ?? null,
    setItem: (k: string, v: string) => store.set(k, v),
    removeItem: (k: string) => store.delete(k),
    clear: () => store.clear(),
  });
});
afterEach(() => vi.unstubAllGlobals());

describe('passkey sign-in', () => {
  it.each([
    [
      { name: 'NotAllowedError', message: 'The operation either timed out or was not allowed.' },
      true,
    ],
    [{ name: 'UnknownError', message: 'User Cancelled the request' }, true],
    ['The operation was cancelled.', true],
    [{ name: 'InvalidStateError', message: 'already registered' }, false],
    [{ name: 'SecurityError', message: 'bad relying party' }, false],
  ])('treats %j as a cancellation: %s', async (error, silent) => {
    expect(isCancellation(error)).toBe(silent);
    // The ceremony fails before any account answer is read: none needs deriving.
    const posted = fakeServer({});
    installFakeShell({
      'plugin:webauthn|authenticate': () => {
        throw error;
      },
    });
    (globalThis.window as unknown as { location: unknown }).location = {
      origin: 'quorvane://localhost',
    };
    const page = ui();
    await passkeySignIn(page, email, '');
    expect(page.messages).toEqual(silent ? [] : [expect.any(String)]);
    expect(posted).toEqual(['webauthn/authenticate/options']);
    expect(page.setLoading.mock.calls).toEqual([[true], [false]]);
  });

  async function signIn(
    answer: Record<string, unknown>,
    formPassword: string,
    passwords: (string | null)[],
  ) {
    fakeServer(answer);
    const shell = installFakeShell({
      'plugin:webauthn|authenticate': () => ({ id: 'cred', response: {} }),
    });
    (globalThis.window as unknown as { location: unknown }).location = {
      origin: 'quorvane://localhost',
    };
    const page = ui(passwords);
    await passkeySignIn(page, email, formPassword);
    return { page, shell };
  }

  it("reuses a key on hand only when it is this account's and opens its sealed chat secret", async () => {
    const mine = await account();
    const other = await account();
    // Another account's key, even when stored under this address, never stands in.
    await saveFek(other.fek, email);
    const first = await signIn(mine.answer, '', [password]);
    expect(first.page.prompts).toEqual([UNLOCK_PROMPT]);
    expect(first.page.paths).toEqual(['/dashboard']);
    // Now the vault holds this account's key: no password is asked for.
    const second = await signIn(mine.answer, '', []);
    expect(second.page.prompts).toEqual([]);
    expect(second.page.paths).toEqual(['/dashboard']);
    // A key kept for another address is not even tried.
    await saveFek(mine.fek, 'someone-else@example.test');
    const third = await signIn(mine.answer, '', [null]);
    expect(third.page.messages).toEqual([PASSKEY_TEXTS.unlockCancelled]);
  });

  it('tries the form password first, then asks until the password unlocks', async () => {
    const mine = await account();
    const { page } = await signIn(mine.answer, 'Wrong-Passw0rd', ['nope', 'still wrong', password]);
    expect(page.messages).toEqual([
      PASSKEY_TEXTS.formPasswordWrong,
      PASSKEY_TEXTS.promptPasswordWrong,
      PASSKEY_TEXTS.promptPasswordWrong,
    ]);
    expect(page.clearPassword).toHaveBeenCalledOnce();
    expect(page.prompts).toHaveLength(3);
    expect(page.paths).toEqual(['/dashboard']);
    const raw = async (k: CryptoKey | null) => [
      ...new Uint8Array(await crypto.subtle.exportKey('raw', k!)),
    ];
    expect(await raw(await loadFek())).toEqual(await raw(mine.fek));
    expect(localStorage.getItem('user_id')).toBe('user-1');

    const { page: noWrap } = await signIn({ user_id: 'user-1' }, password, []);
    expect(noWrap.messages).toEqual([PASSKEY_TEXTS.noWrap]);
  });

  it('without a security key in the shell it says so once and starts no ceremony', async () => {
    const { answer } = await account();
    const posted = fakeServer(answer);
    const shell = installFakeShell({
      'plugin:webauthn|select_key': () => [],
      'plugin:webauthn|authenticate': () => ({ id: 'cred', response: {} }),
    });
    (globalThis.window as unknown as { location: unknown }).location = {
      origin: 'quorvane://localhost',
    };
    const page = ui();
    await passkeySignIn(page, email, password);
    expect(page.messages).toEqual([NO_SECURITY_KEY_TEXT]);
    expect(shell.calls.map((c) => c.command)).toEqual(['plugin:webauthn|select_key']);
    expect(posted).toEqual(['webauthn/authenticate/options']);
    expect(page.setLoading.mock.calls).toEqual([[true], [false]]);
  });
});
