// The account's X25519 pair: fetched from the profile, registered when missing, never replaced.
import { beforeEach, describe, expect, test, vi } from 'vitest';
import { base64ToBytes, bufferToHex, hexToBuffer } from './codecs';
import vectors from './vectors/crypto-vectors.json';

const api = vi.hoisted(() => ({
  answers: [] as Array<(url: string, init: { method?: string; json?: unknown }) => Response>,
  calls: [] as Array<{ url: string; method?: string; json?: unknown }>,
  fek: null as CryptoKey | null,
}));

vi.mock('../platform/client', () => ({
  apiFetch: async (url: string, init: { method?: string; json?: unknown }) => {
    api.calls.push({ url, method: init.method, json: init.json });
    await new Promise((r) => setTimeout(r, 5));
    const answer = api.answers.shift();
    if (!answer) throw new Error(`unexpected request ${url}`);
    return answer(url, init);
  },
}));
vi.mock('./key-vault-access', () => ({
  loadFek: async () => api.fek,
  loadDexieCacheKey: async () => null,
}));

const { ensureX25519Keypair, openSecretbox } = await import('./share-keys');

const json = (body: unknown, status = 200) => new Response(JSON.stringify(body), { status });
const pair = vectors.accountPair;

beforeEach(async () => {
  api.answers = [];
  api.calls = [];
  api.fek = await crypto.subtle.importKey('raw', hexToBuffer(pair.fek), 'AES-GCM', true, [
    'encrypt',
    'decrypt',
  ]);
});

describe('ensureX25519Keypair', () => {
  test('opens the registered pair with the raw FEK', async () => {
    api.answers.push(() =>
      json({
        x25519_public_key: pair.x25519_public_key,
        encrypted_x25519_privkey: pair.encrypted_x25519_privkey,
      }),
    );
    const { pub, priv } = await ensureX25519Keypair();
    expect(bufferToHex(priv)).toBe(pair.priv);
    expect(bufferToHex(pub)).toBe(bufferToHex(base64ToBytes(pair.x25519_public_key)));
    expect(api.calls.map((c) => c.method)).toEqual(['GET']);
  });

  test.each([
    ['no fields', {}],
    ['only the public key', { x25519_public_key: pair.x25519_public_key }],
    ['only the sealed private key', { encrypted_x25519_privkey: pair.encrypted_x25519_privkey }],
  ])('registers a new pair when the profile has %s', async (_, profile) => {
    api.answers.push(
      () => json(profile),
      () => json({ ok: true }),
    );
    const { pub, priv } = await ensureX25519Keypair();
    const posted = api.calls[1]!;
    expect(posted.url).toMatch(/\/account\/x25519-keys$/);
    const body = posted.json as { public_key: string; encrypted_privkey: string; salt: string };
    expect(bufferToHex(base64ToBytes(body.public_key))).toBe(bufferToHex(pub));
    expect(
      bufferToHex(openSecretbox(hexToBuffer(pair.fek), base64ToBytes(body.encrypted_privkey))),
    ).toBe(bufferToHex(priv));
    expect(body.salt).toMatch(/^[0-9a-f]{32}$/);
  });

  test('two concurrent calls share one attempt and register once', async () => {
    api.answers.push(
      () => json({}),
      () => json({ ok: true }),
    );
    const [a, b] = await Promise.all([ensureX25519Keypair(), ensureX25519Keypair()]);
    expect(bufferToHex(a.priv)).toBe(bufferToHex(b.priv));
    expect(api.calls.map((c) => c.method)).toEqual(['GET', 'POST']);
  });

  test('a stored pair that does not open under this FEK is reported, not replaced', async () => {
    api.fek = await crypto.subtle.generateKey({ name: 'AES-GCM', length: 256 }, true, [
      'encrypt',
      'decrypt',
    ]);
    api.answers.push(() =>
      json({
        x25519_public_key: pair.x25519_public_key,
        encrypted_x25519_privkey: pair.encrypted_x25519_privkey,
      }),
    );
    await expect(ensureX25519Keypair()).rejects.toThrow(
      'x25519 private key cannot be opened with this account key',
    );
    expect(api.calls.map((c) => c.method)).toEqual(['GET']);
  });

  test.each([
    ['the profile is refused', [() => json({}, 500)], 'profile fetch 500'],
    [
      'the registration is refused',
      [() => json({}), () => new Response('conflict', { status: 409 })],
      'x25519-keys register 409 conflict',
    ],
  ])('fails when %s', async (_, answers, text) => {
    api.answers.push(...answers);
    await expect(ensureX25519Keypair()).rejects.toThrow(text);
  });

  test('fails with the sign-in text when no FEK is stored', async () => {
    api.fek = null;
    await expect(ensureX25519Keypair()).rejects.toThrow(
      'Encryption key not found — please sign in again.',
    );
    expect(api.calls).toEqual([]);
  });
});
