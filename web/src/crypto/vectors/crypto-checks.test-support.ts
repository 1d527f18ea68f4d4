// Checks of the crypto module against the independently computed vectors. The same list runs
// under Vitest (Node's WebCrypto) and inside the real web views (WebKitGTK, Chromium), so it
// imports nothing at run time: the module under test and the vectors are handed in.
import type * as CryptoModule from '../crypto';
import type Vectors from './crypto-vectors.json';

export interface Check {
  name: string;
  run: () => Promise<void>;
}

export function cryptoChecks(qc: typeof CryptoModule, v: typeof Vectors): Check[] {
  const fail = (message: string): never => {
    throw new Error(message);
  };
  const equal = (actual: unknown, expected: unknown, what: string) => {
    if (actual !== expected) fail(`${what}: expected ${String(expected)}, got ${String(actual)}`);
  };
  const hexOf = (bytes: ArrayBuffer | Uint8Array) => qc.bufferToHex(bytes);
  const rejects = async (work: () => Promise<unknown>, text?: string) => {
    let error: unknown;
    try {
      await work();
    } catch (caught) {
      error = caught;
    }
    if (error === undefined) fail(`expected a failure${text ? ` "${text}"` : ''}`);
    if (text !== undefined) equal((error as Error).message, text, 'error text');
  };
  const aesKey = (hex: string) =>
    crypto.subtle.importKey('raw', qc.hexToBuffer(hex), 'AES-GCM', true, ['encrypt', 'decrypt']);
  const sortedUsages = (key: CryptoKey) => [...key.usages].sort().join(',');
  // Test files are a fixed AES-CTR key stream: the same bytes for the same size, no period a
  // swapped chunk could hide in, and made and compared by the engine's native code. A byte loop
  // over 10 MiB holds the page's thread for seconds on a slow machine, long enough for a web
  // view under automation to give the page up as hung.
  const streamKey = crypto.subtle.importKey('raw', new Uint8Array(16).fill(7), 'AES-CTR', false, ['encrypt']);
  const fileOf = async (size: number) =>
    new Uint8Array(
      await crypto.subtle.encrypt({ name: 'AES-CTR', counter: new Uint8Array(16), length: 64 }, await streamKey, new Uint8Array(size)),
    );
  const digestHex = async (bytes: Uint8Array<ArrayBuffer>) => hexOf(await crypto.subtle.digest('SHA-256', bytes));
  const sameBytes = async (a: Uint8Array<ArrayBuffer>, b: Uint8Array<ArrayBuffer>, what: string) => {
    equal(a.length, b.length, `${what} length`);
    if ((await digestHex(a)) === (await digestHex(b))) return;
    const at = a.findIndex((byte, i) => byte !== b[i]);
    fail(`${what} differs at byte ${at}`);
  };
  // The sealed layout read without the module: [IV][ciphertext][tag] per chunk of 10 MiB.
  const openByHand = async (sealed: Uint8Array<ArrayBuffer>, key: CryptoKey) => {
    const parts: Uint8Array[] = [];
    for (let at = 0; at < sealed.length; at += 10485788) {
      const chunk = sealed.subarray(at, Math.min(at + 10485788, sealed.length));
      parts.push(
        new Uint8Array(await crypto.subtle.decrypt({ name: 'AES-GCM', iv: chunk.subarray(0, 12) }, key, chunk.subarray(12))),
      );
    }
    const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
    let offset = 0;
    for (const p of parts) {
      out.set(p, offset);
      offset += p.length;
    }
    return out;
  };

  const checks: Check[] = [];
  const check = (name: string, run: () => Promise<void>) => checks.push({ name, run });

  check('hex decoding is lenient in the documented way', async () => {
    for (const { text, bytes } of v.codecs.hex) equal(hexOf(qc.hexToBuffer(text)), bytes, `hexToBuffer(${text})`);
    for (const text of v.codecs.hexInvalid) {
      await rejects(async () => qc.hexToBuffer(text), 'hexToBuffer: input is not a hex string');
    }
    equal(qc.bufferToHex(Uint8Array.of(0, 10, 255)), '000aff', 'bufferToHex');
  });

  check('base64 is the standard alphabet with padding', async () => {
    for (const { bytes, text } of v.codecs.base64) {
      equal(qc.bufferToBase64(bytes ? qc.hexToBuffer(bytes) : new Uint8Array(0)), text, 'bufferToBase64');
      equal(hexOf(qc.base64ToBytes(text)), bytes, `base64ToBytes(${text})`);
    }
    await rejects(async () => qc.base64ToBytes('not base64!'));
  });

  check('EncryptedString opens the vectors and seals in the same layout', async () => {
    for (const s of v.strings) {
      const key = await aesKey(s.key);
      equal(await qc.decryptString(s.sealed, key), s.text, 'decryptString');
      const sealed = await qc.encryptString(s.text, key);
      const bytes = qc.base64ToBytes(sealed);
      equal(bytes.length, 28 + new TextEncoder().encode(s.text).length, 'sealed length');
      const plain = await crypto.subtle.decrypt({ name: 'AES-GCM', iv: bytes.subarray(0, 12) }, key, bytes.subarray(12));
      equal(new TextDecoder().decode(plain), s.text, 'opened by hand');
    }
    const key = await aesKey(v.strings[0]!.key);
    equal((await qc.encryptString('', key)).length, 40, 'empty text seals to 40 base64 characters');
    const a = await qc.encryptString('same', key);
    const b = await qc.encryptString('same', key);
    if (a === b) fail('two seals of one text are equal');
  });

  check('EncryptedString fails on a wrong key and on altered bytes', async () => {
    const s = v.strings[1]!;
    await rejects(async () => qc.decryptString(s.sealed, await aesKey(v.encryptedItemKey.fek)));
    const altered = qc.base64ToBytes(s.sealed);
    altered[14]! ^= 1;
    await rejects(async () => qc.decryptString(qc.bufferToBase64(altered), await aesKey(s.key)));
  });

  check('sealed files of the vectors open', async () => {
    for (const f of v.files) {
      const plain = await qc.decryptFile(new Blob([qc.base64ToBytes(f.sealed)]), await aesKey(f.key));
      equal(qc.bufferToBase64(await plain.arrayBuffer()), f.plain, `decryptFile of ${f.size} bytes`);
      equal(plain.type, '', 'no MIME type');
    }
  });

  check('chunk counts and sealed sizes', async () => {
    const table: Array<[number, number, number]> = [
      [0, 1, 28],
      [-5, 1, 28],
      [1, 1, 29],
      [10485760, 1, 10485788],
      [10485761, 2, 10485817],
      [31457280, 3, 31457364],
    ];
    for (const [size, count, sealed] of table) {
      equal(qc.chunkCount(size), count, `chunkCount(${size})`);
      equal(qc.sealedSize(size), sealed, `sealedSize(${size})`);
    }
  });

  for (const size of [0, 1, 10485760, 10485761]) {
    check(`a file of ${size} bytes round-trips in the documented layout`, async () => {
      const key = await aesKey(v.strings[0]!.key);
      const plain = await fileOf(size);
      const sealed = await qc.encryptFile(new Blob([plain], { type: 'text/plain' }), key);
      equal(sealed.size, qc.sealedSize(size), 'sealed size');
      equal(sealed.type, 'text/plain', 'MIME type kept');
      const sealedBytes = new Uint8Array(await sealed.arrayBuffer());
      await sameBytes(await openByHand(sealedBytes, key), plain, 'opened by hand');
      await sameBytes(new Uint8Array(await (await qc.decryptFile(sealed, key)).arrayBuffer()), plain, 'decryptFile');
    });
  }

  check('a key that cannot be exported seals and opens files, from blobs and from bytes', async () => {
    const hex = v.strings[0]!.key;
    const key = await crypto.subtle.importKey('raw', qc.hexToBuffer(hex), 'AES-GCM', false, ['encrypt', 'decrypt']);
    const plain = await fileOf(10485761);
    const sealed = await qc.encryptFile(new Blob([plain]), key);
    const sealedBytes = new Uint8Array(await sealed.arrayBuffer());
    await sameBytes(await openByHand(sealedBytes, await aesKey(hex)), plain, 'opened by hand');
    const chunks = await qc.openFileChunks(sealedBytes.buffer, key);
    await sameBytes(new Uint8Array(await new Blob(chunks).arrayBuffer()), plain, 'openFileChunks');
    await sameBytes(new Uint8Array(await (await qc.decryptFile(sealed, await aesKey(hex))).arrayBuffer()), plain, 'decryptFile');
  });

  check('encryptPart seals one chunk and refuses parts beyond the end', async () => {
    const key = await aesKey(v.strings[0]!.key);
    const full = new Blob([await fileOf(10485760)]);
    await rejects(() => qc.encryptPart(full, 1, key), 'encryptPart: partIndex 1 beyond EOF');
    equal((await qc.encryptPart(new Blob([]), 0, key)).size, 28, 'part 0 of an empty file');
    await rejects(() => qc.encryptPart(new Blob([]), 1, key), 'encryptPart: partIndex 1 beyond EOF');
    const twoChunks = await fileOf(10485761);
    const two = new Blob([twoChunks]);
    const last = new Uint8Array(await (await qc.encryptPart(two, 1, key)).arrayBuffer());
    await sameBytes(await openByHand(last, key), twoChunks.slice(10485760), 'second part');
  });

  check('decryptChunk opens a chunk handed over from inside a larger buffer, gives the buffer back, and refuses it altered', async () => {
    const key = await aesKey(v.strings[0]!.key);
    const plain = await fileOf(1000);
    const sealed = new Uint8Array(await (await qc.encryptChunk(plain.buffer, key)).arrayBuffer());
    // As a ranged read arrives: the chunk a view of a buffer with bytes before and after it.
    const framed = (flip: boolean) => {
      const buffer = new Uint8Array(sealed.byteLength + 8);
      buffer.set(sealed, 7);
      if (flip) buffer[7 + 500]! ^= 0x01;
      return buffer.subarray(7, 7 + sealed.byteLength);
    };
    await sameBytes(new Uint8Array(await qc.decryptChunk(framed(false), key, { handOver: true })), plain, 'opened');
    await rejects(() => qc.decryptChunk(framed(true), key, { handOver: true }));
    // Given back whole once opened, to be read into again.
    const spent: ArrayBuffer[] = [];
    const chunk = framed(false);
    const opened = await qc.decryptChunk(chunk, key, { handOver: true, onSpent: (b) => spent.push(b) });
    await sameBytes(new Uint8Array(opened), plain, 'opened again');
    equal(spent.length, 1, 'buffers given back');
    equal(spent[0]!.byteLength, sealed.byteLength + 8, 'the given-back buffer');
    await sameBytes(new Uint8Array(spent[0]!, 7, sealed.byteLength), sealed, 'the given-back bytes');
  });

  check('decryptFile refuses short and truncated input', async () => {
    const key = await aesKey(v.strings[0]!.key);
    await rejects(() => qc.decryptFile(new Blob([new Uint8Array(27)]), key), 'decryptFile: input is too small to contain a chunk');
    const sealed = await qc.encryptFile(new Blob([await fileOf(10485760)]), key);
    const withTail = new Blob([sealed, new Uint8Array(10)]);
    await rejects(() => qc.decryptFile(withTail, key), 'decryptFile: corrupted input (trailing bytes too short)');
    const bytes = new Uint8Array(await (await qc.encryptFile(new Blob([await fileOf(100)]), key)).arrayBuffer());
    bytes[50]! ^= 0x80;
    await rejects(() => qc.decryptFile(new Blob([bytes]), key));
    await rejects(async () => qc.decryptFile(new Blob([bytes]), await aesKey(v.encryptedItemKey.fek)));
  });

  check('EncryptedItemKey opens under the FEK and is sealed afresh each time', async () => {
    const e = v.encryptedItemKey;
    const fek = await aesKey(e.fek);
    const item = await qc.decryptItemKey(fek, qc.hexToBuffer(e.encrypted_file_key), qc.hexToBuffer(e.encrypted_file_key_salt));
    equal(hexOf(await crypto.subtle.exportKey('raw', item)), e.itemKey, 'item key');
    equal(sortedUsages(item), 'decrypt,encrypt', 'usages');
    equal(item.extractable, true, 'extractable');
    const again = await qc.encryptItemKey(fek, item);
    equal(again.sealed.length, 48, 'sealed item key bytes');
    equal(again.iv.length, 12, 'IV bytes');
    const reopened = await qc.decryptItemKey(fek, again.sealed, again.iv);
    equal(hexOf(await crypto.subtle.exportKey('raw', reopened)), e.itemKey, 'resealed item key');
    await rejects(async () => qc.decryptItemKey(await aesKey(e.itemKey), qc.hexToBuffer(e.encrypted_file_key), qc.hexToBuffer(e.encrypted_file_key_salt)));
  });

  check('deriveAuthKey and deriveDexieCacheKey match the vectors', async () => {
    for (const a of v.authKeys) equal(await qc.deriveAuthKey(a.password, a.salt), a.auth_key, 'auth_key');
    for (const c of v.cacheKeys) equal(hexOf(await qc.deriveDexieCacheKey(c.password, c.salt)), c.key, `cache key (salt "${c.salt}")`);
    if (v.cacheKeys[0]!.key === v.authKeys[0]!.auth_key) fail('cache key equals the auth key');
  });

  check('malformed salts fail before any derivation', async () => {
    for (const salt of ['', 'zz'.repeat(32), 'ab'.repeat(31), 'ab'.repeat(33)]) {
      await rejects(() => qc.deriveAuthKey('pw', salt));
    }
    await rejects(() => qc.deriveDexieCacheKey('pw', 'not-hex'));
    equal(qc.isPublicSalt('Ab'.repeat(32)), true, 'isPublicSalt');
    equal(qc.isPublicSalt(null), false, 'isPublicSalt(null)');
  });

  check('unwrapFek opens the vector wraps; wrapFek wraps afresh', async () => {
    for (const w of v.fekWraps) {
      const fek = await qc.unwrapFek(qc.base64ToBytes(w.encrypted_efk_hex), qc.base64ToBytes(w.salt_hex_efk), w.password);
      equal(hexOf(await crypto.subtle.exportKey('raw', fek)), w.fek, 'FEK');
      equal(sortedUsages(fek), 'decrypt,encrypt,unwrapKey,wrapKey', 'usages');
    }
    const w = v.fekWraps[0]!;
    const fek = await qc.unwrapFek(qc.base64ToBytes(w.encrypted_efk_hex), qc.base64ToBytes(w.salt_hex_efk), w.password);
    const one = await qc.wrapFek(fek, w.password);
    const two = await qc.wrapFek(fek, w.password);
    equal(qc.bufferToBase64(one.encryptedEFK).length, 56, 'wrap as base64');
    equal(qc.bufferToBase64(one.salt).length, 24, 'salt as base64');
    if (qc.bufferToBase64(one.encryptedEFK) === qc.bufferToBase64(two.encryptedEFK)) fail('two wraps are equal');
    const back = await qc.unwrapFek(two.encryptedEFK, two.salt, w.password);
    equal(hexOf(await crypto.subtle.exportKey('raw', back)), w.fek, 'rewrapped FEK');
    await rejects(() => qc.unwrapFek(one.encryptedEFK, one.salt, `${w.password}!`));
  });

  check('a generated FEK can be wrapped and exported', async () => {
    const fek = await qc.generateFek();
    equal(fek.extractable, true, 'extractable');
    const { encryptedEFK, salt } = await qc.wrapFek(fek, 'pw');
    const back = await qc.unwrapFek(encryptedEFK, salt, 'pw');
    equal(hexOf(await crypto.subtle.exportKey('raw', back)), hexOf(await crypto.subtle.exportKey('raw', fek)), 'FEK');
    equal(/^[0-9a-f]{64}$/.test(qc.generateRecoveryKey()), true, 'recovery key form');
  });

  check('user shares open with the recipient key only', async () => {
    const u = v.userShare;
    const own = qc.hexToBuffer(u.recipient_priv);
    equal(hexOf(qc.unwrapKeyFromSender(u.ephemeral_pubkey, u.wrapped_key, own)), u.itemKey, 'vector share');
    await rejects(async () => qc.unwrapKeyFromSender(u.ephemeral_pubkey, u.wrapped_key, qc.hexToBuffer(v.accountPair.priv)));
    const one = qc.wrapKeyForRecipient(qc.hexToBuffer(u.itemKey), u.recipient_pub);
    const two = qc.wrapKeyForRecipient(qc.hexToBuffer(u.itemKey), u.recipient_pub);
    equal(one.wrapped_key.length, 96, 'wrapped_key length');
    if (one.ephemeral_pubkey === two.ephemeral_pubkey || one.wrapped_key === two.wrapped_key) fail('two wraps are equal');
    for (const w of [one, two]) equal(hexOf(qc.unwrapKeyFromSender(w.ephemeral_pubkey, w.wrapped_key, own)), u.itemKey, 'own wrap');
  });

  check('the account pair blob opens under the raw FEK', async () => {
    const a = v.accountPair;
    equal(hexOf(qc.openSecretbox(qc.hexToBuffer(a.fek), qc.base64ToBytes(a.encrypted_x25519_privkey))), a.priv, 'private key');
    const sealed = qc.sealSecretbox(qc.hexToBuffer(a.fek), qc.hexToBuffer(a.priv));
    equal(sealed.length, 72, 'blob bytes');
    equal(hexOf(qc.openSecretbox(qc.hexToBuffer(a.fek), sealed)), a.priv, 'own blob');
  });

  check('password shares: Argon2id vector, right and wrong password', async () => {
    const p = v.passwordShare;
    const { kek, salt, kdf_params } = await qc.derivePasswordKek(p.password, qc.base64ToBytes(p.salt));
    equal(hexOf(kek), p.kek, 'kek');
    equal(qc.bufferToBase64(salt), p.salt, 'salt');
    equal(JSON.stringify(kdf_params), JSON.stringify(qc.SHARE_KDF_PARAMS), 'kdf_params');
    const odd = { alg: 'argon2id', mem_kib: 1024, time: 1, par: 1 };
    equal(hexOf(await qc.unwrapKeyWithPassword(p.password, p.salt, odd, p.wrapped_key)), p.itemKey, 'unwrap');
    await rejects(() => qc.unwrapKeyWithPassword(`${p.password.slice(0, -1)}X`, p.salt, odd, p.wrapped_key));
    const own = await qc.wrapKeyWithPassword(qc.hexToBuffer(p.itemKey), p.password);
    equal(qc.base64ToBytes(own.salt).length, 16, 'fresh salt bytes');
    equal(hexOf(await qc.unwrapKeyWithPassword(p.password, own.salt, own.kdf_params, own.wrapped_key)), p.itemKey, 'own wrap');
  });

  check('the page keeps running while Argon2id derives', async () => {
    let ticks = 0;
    const timer = setInterval(() => ticks++, 20);
    const started = Date.now();
    try {
      await qc.derivePasswordKek('responsive', qc.base64ToBytes(v.passwordShare.salt));
    } finally {
      clearInterval(timer);
    }
    // A derivation that held the thread would let no tick through until it ended.
    const expected = Math.floor((Date.now() - started) / 20);
    if (ticks < expected / 4) fail(`only ${ticks} of about ${expected} timer ticks ran during the derivation`);
  });

  return checks;
}
