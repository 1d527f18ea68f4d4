// @vitest-environment happy-dom
// Opening a received share with real keys and sealed files: the passkey path takes the key and
// the download of the unlock answer (never the row's, never a second download request); the
// name is the sender's only as a base name, or "shared-file" when it does not open.
import { x25519 } from '@noble/curves/ed25519.js';
import { beforeEach, describe, expect, test, vi } from 'vitest';
import { encryptFile, encryptString, generateItemKey } from '../crypto/sealed';
import { wrapKeyForRecipient } from '../crypto/share-keys';
import { bufferToBase64 } from '../crypto/codecs';

const io = vi.hoisted(() => ({
  requests: [] as string[],
  answers: new Map<string, unknown>(),
  sealed: new Map<string, Blob>(),
  saved: [] as Array<{ name: string; bytes: Blob }>,
  priv: new Uint8Array(32),
  assertions: 0,
}));

vi.mock('../platform/client', () => ({
  apiFetch: async (url: string) => {
    io.requests.push(url.replace(/^.*\/apiv2\//, ''));
    const body = io.answers.get(url.replace(/^.*\/apiv2\//, ''));
    return body === undefined
      ? new Response('{}', { status: 404 })
      : new Response(JSON.stringify(body));
  },
}));
vi.mock('../crypto/share-keys', async (original) => ({
  ...(await original<typeof import('../crypto/share-keys')>()),
  ensureX25519Keypair: async () => ({ pub: x25519.getPublicKey(io.priv), priv: io.priv }),
}));
vi.mock('../platform/platform', async (original) => ({
  ...(await original<typeof import('../platform/platform')>()),
  webauthnAuthenticate: async () => {
    io.assertions += 1;
    return { id: 'credential' };
  },
  // The storage: the sealed file at its URL, else the bucket's refusal.
  webViewFetch: async (url: string) => {
    const sealed = io.sealed.get(url);
    return sealed ? new Response(sealed) : new Response('<Error/>', { status: 403 });
  },
}));
vi.mock('../ui/save-to-device', () => ({
  saveToDevice: async (bytes: Blob, name: string) => {
    io.saved.push({ name, bytes });
    return true;
  },
}));

const { openPasswordShare, openReceivedShare } = await import('./open-share');
const { SHARE_TEXTS } = await import('./share-rules');

const plain = new TextEncoder().encode('the shared plain bytes');

/** A sealed file at `url` with its item key wrapped for this test's account. */
async function sharedFile(url: string, name: string | null) {
  const key = await generateItemKey();
  io.sealed.set(url, await encryptFile(new Blob([plain]), key));
  const raw = new Uint8Array(await crypto.subtle.exportKey('raw', key));
  const nameCiphertext =
    name === null
      ? bufferToBase64(crypto.getRandomValues(new Uint8Array(40)))
      : await encryptString(name, key);
  return {
    ...wrapKeyForRecipient(raw, bufferToBase64(x25519.getPublicKey(io.priv))),
    file_name_ciphertext: nameCiphertext,
  };
}

beforeEach(() => {
  io.requests = [];
  io.answers.clear();
  io.saved = [];
  io.assertions = 0;
  io.priv = crypto.getRandomValues(new Uint8Array(32));
});

describe('openReceivedShare', () => {
  test('a passkey share uses the unlock answer alone, and saves under the base name', async () => {
    const file = await sharedFile('http://bucket/unlocked', '../../evil/notes.txt');
    io.answers.set('shares/s1/passkey-options', {
      challenge_id: 'c1',
      options: { publicKey: { challenge: 'x' } },
    });
    io.answers.set('shares/s1/passkey-unlock', {
      ephemeral_pubkey: file.ephemeral_pubkey,
      wrapped_key: file.wrapped_key,
      download_url: 'http://bucket/unlocked',
      file_name_ciphertext: file.file_name_ciphertext,
    });
    const stages: string[] = [];
    // The row's own fields would not open anything: they must not be used.
    const row = {
      share_id: 's1',
      file_id: 'f1',
      require_passkey: true,
      ephemeral_pubkey: file.wrapped_key.slice(0, 44),
      wrapped_key: 'AAAA',
    };
    expect(await openReceivedShare(row, (s) => stages.push(s))).toBe(true);
    expect(stages).toEqual(['opening', 'unlocking', 'downloading', 'decrypting', 'saving']);
    expect(io.requests).toEqual(['shares/s1/passkey-options', 'shares/s1/passkey-unlock']);
    expect(io.assertions).toBe(1);
    expect(io.saved.map((s) => s.name)).toEqual(['notes.txt']);
    expect(new Uint8Array(await io.saved[0]!.bytes.arrayBuffer())).toEqual(plain);
  });

  test("a passkey unlock answer without the download falls back to the share's download request", async () => {
    const file = await sharedFile('http://bucket/later', 'report.pdf');
    io.answers.set('shares/s4/passkey-options', {
      challenge_id: 'c4',
      options: { challenge: 'x' },
    });
    io.answers.set('shares/s4/passkey-unlock', {
      ephemeral_pubkey: file.ephemeral_pubkey,
      wrapped_key: file.wrapped_key,
    });
    io.answers.set('shares/s4/download', {
      url: 'http://bucket/later',
      file_name_ciphertext: file.file_name_ciphertext,
    });
    const row = { share_id: 's4', file_id: 'f4', require_passkey: true };
    expect(await openReceivedShare(row, () => undefined)).toBe(true);
    expect(io.requests).toEqual([
      'shares/s4/passkey-options',
      'shares/s4/passkey-unlock',
      'shares/s4/download',
    ]);
    expect(io.saved.map((s) => s.name)).toEqual(['report.pdf']);
  });

  test('a share without a passkey asks for its download; a name that does not open is "shared-file"', async () => {
    const file = await sharedFile('http://bucket/plain', null);
    io.answers.set('shares/s2/download', {
      url: 'http://bucket/plain',
      file_name_ciphertext: file.file_name_ciphertext,
    });
    const row = {
      share_id: 's2',
      file_id: 'f2',
      ephemeral_pubkey: file.ephemeral_pubkey,
      wrapped_key: file.wrapped_key,
    };
    expect(await openReceivedShare(row, () => undefined)).toBe(true);
    expect(io.requests).toEqual(['shares/s2/download']);
    expect(io.saved.map((s) => s.name)).toEqual(['shared-file']);
  });

  test.each([
    ['the download URL is refused', 'shares/s3/none', 'download URL 404'],
    ['the storage refuses the file', 'http://bucket/missing', 'S3 403'],
  ])('%s: %s', async (_what, url, text) => {
    const file = await sharedFile('http://bucket/elsewhere', 'a.txt');
    if (url.startsWith('http'))
      io.answers.set('shares/s3/download', {
        url,
        file_name_ciphertext: file.file_name_ciphertext,
      });
    const row = {
      share_id: 's3',
      file_id: 'f3',
      ephemeral_pubkey: file.ephemeral_pubkey,
      wrapped_key: file.wrapped_key,
    };
    await expect(openReceivedShare(row, () => undefined)).rejects.toThrow(text);
  });
});

describe('openPasswordShare', () => {
  async function passwordShare(password: string, url: string, name: string) {
    const key = await generateItemKey();
    io.sealed.set(url, await encryptFile(new Blob([plain]), key));
    const raw = new Uint8Array(await crypto.subtle.exportKey('raw', key));
    const { wrapKeyWithPassword } = await import('../crypto/share-keys');
    return {
      info: await wrapKeyWithPassword(raw, password),
      download: { url, file_name_ciphertext: await encryptString(name, key) },
    };
  }

  test('a wrong password says the password is wrong; the right one names the file and its size', async () => {
    const { info, download } = await passwordShare(
      'lantern-harbour-42',
      'http://bucket/p1',
      'plan.txt',
    );
    vi.stubGlobal('fetch', async () => new Response(JSON.stringify(download)));
    const opened: unknown[] = [];
    await expect(
      openPasswordShare(
        'p1',
        info,
        'lantern-harbour-43',
        () => undefined,
        (f) => opened.push(f),
      ),
    ).rejects.toThrow(SHARE_TEXTS.wrongPassword);
    expect(opened).toEqual([]);
    expect(
      await openPasswordShare(
        'p1',
        info,
        'lantern-harbour-42',
        () => undefined,
        (f) => opened.push(f),
      ),
    ).toBe(true);
    // The name as soon as the key opened it, the size once the file is open.
    expect(opened).toEqual([
      { name: 'plan.txt', size: null },
      { name: 'plan.txt', size: plain.length },
    ]);
    expect(io.saved.map((s) => s.name)).toEqual(['plan.txt']);
    vi.unstubAllGlobals();
  });
});
