#!/usr/bin/env node
// Computes the crypto test vectors with tools that share no code with the application: Node's
// WebCrypto and OpenSSL-backed node:crypto (AES-GCM, PBKDF2, AES-KW), libsodium through
// python3-nacl (X25519, XSalsa20-Poly1305) and the reference Argon2 command line tool.
// Run: node src/crypto/vectors/make-crypto-vectors.mjs > src/crypto/vectors/crypto-vectors.json
// Needs the Debian packages python3-nacl and argon2.
import { createCipheriv, pbkdf2Sync, webcrypto } from 'node:crypto';
import { execFileSync } from 'node:child_process';

const subtle = webcrypto.subtle;
const hex = (bytes) => Buffer.from(bytes).toString('hex');
const b64 = (bytes) => Buffer.from(bytes).toString('base64');
// Fixed, visibly patterned bytes so a reader can tell the vectors apart.
const pattern = (length, seed) => Uint8Array.from({ length }, (_, i) => (i * 31 + seed) & 0xff);

async function gcmSeal(keyRaw, iv, plain) {
  const key = await subtle.importKey('raw', keyRaw, 'AES-GCM', false, ['encrypt']);
  const sealed = new Uint8Array(await subtle.encrypt({ name: 'AES-GCM', iv }, key, plain));
  return Buffer.concat([iv, sealed]);
}

function python(source, input) {
  return JSON.parse(execFileSync('/usr/bin/python3', ['-c', source], { input: JSON.stringify(input) }).toString());
}

// SecretBox.encrypt gives [nonce][tag][ciphertext], libsodium's combined form.
const SODIUM = `
import json, sys
from nacl import bindings as b
from nacl.secret import SecretBox
job = json.load(sys.stdin)
out = {}
h = bytes.fromhex
if job['op'] == 'box':
    out['blob'] = bytes(SecretBox(h(job['key'])).encrypt(h(job['plain']), h(job['nonce']))).hex()
elif job['op'] == 'x25519':
    out['pub'] = b.crypto_scalarmult_base(h(job['priv'])).hex()
    if 'peer' in job:
        out['shared'] = b.crypto_scalarmult(h(job['priv']), h(job['peer'])).hex()
print(json.dumps(out))
`;
const box = (key, nonce, plain) =>
  Buffer.from(python(SODIUM, { op: 'box', key: hex(key), nonce: hex(nonce), plain: hex(plain) }).blob, 'hex');
const x25519 = (priv, peer) => {
  const out = python(SODIUM, { op: 'x25519', priv: hex(priv), ...(peer ? { peer: hex(peer) } : {}) });
  return { pub: Buffer.from(out.pub, 'hex'), shared: out.shared ? Buffer.from(out.shared, 'hex') : undefined };
};

function argon2id(password, saltText) {
  // The tool takes the salt as text, so the vector's salt bytes are that text's bytes.
  const out = execFileSync('argon2', [saltText, '-id', '-t', '3', '-m', '16', '-p', '4', '-l', '32', '-r'], {
    input: password,
  });
  return Buffer.from(out.toString().trim(), 'hex');
}

const key1 = pattern(32, 1);
const fek = pattern(32, 2);
const itemKey = pattern(32, 3);
const publicSalt = hex(pattern(32, 4));
const password = 'correct horse battery staple';
const unicodePassword = 'Pässwörd 🔑 ключ';

const strings = [];
for (const [text, seed] of [['', 5], ['report-2026.pdf', 6], ['Grüße aus Zürich 📁', 7]]) {
  const iv = pattern(12, seed);
  strings.push({ text, key: hex(key1), iv: hex(iv), sealed: b64(await gcmSeal(key1, iv, new TextEncoder().encode(text))) });
}

const files = [];
for (const [size, seed] of [[0, 8], [1, 9], [300, 10]]) {
  const plain = pattern(size, seed + 100);
  const iv = pattern(12, seed);
  files.push({ size, plain: b64(plain), key: hex(key1), sealed: b64(await gcmSeal(key1, iv, plain)) });
}

const itemIv = pattern(12, 11);
const sealedItem = await gcmSeal(fek, itemIv, itemKey);
const encryptedItemKey = {
  fek: hex(fek),
  itemKey: hex(itemKey),
  encrypted_file_key: hex(sealedItem.subarray(12)),
  encrypted_file_key_salt: hex(itemIv),
};

const authKeys = [password, unicodePassword].map((pw) => ({
  password: pw,
  salt: publicSalt,
  auth_key: hex(pbkdf2Sync(Buffer.from(pw, 'utf8'), Buffer.from(publicSalt, 'hex'), 200000, 32, 'sha256')),
}));

const label = Buffer.from('zqx-local-store-v9', 'ascii');
const cacheKeys = [publicSalt, ''].map((salt) => ({
  password,
  salt,
  key: hex(pbkdf2Sync(Buffer.from(password), Buffer.concat([label, Buffer.from(salt, 'hex')]), 200000, 32, 'sha256')),
}));

const fekWraps = [password, unicodePassword].map((pw, i) => {
  const salt = pattern(16, 12 + i);
  const kek = pbkdf2Sync(Buffer.from(pw, 'utf8'), salt, 500000, 32, 'sha512');
  const wrap = createCipheriv('id-aes256-wrap', kek, Buffer.from('a6a6a6a6a6a6a6a6', 'hex'));
  const wrapped = Buffer.concat([wrap.update(fek), wrap.final()]);
  return { password: pw, fek: hex(fek), salt_hex_efk: b64(salt), encrypted_efk_hex: b64(wrapped) };
});

const recipientPriv = pattern(32, 14);
const ephemeralPriv = pattern(32, 15);
const recipient = x25519(recipientPriv);
const ephemeral = x25519(ephemeralPriv, recipient.pub);
const userShareNonce = pattern(24, 16);
const userShare = {
  recipient_priv: hex(recipientPriv),
  recipient_pub: b64(recipient.pub),
  itemKey: hex(itemKey),
  ephemeral_pubkey: b64(ephemeral.pub),
  wrapped_key: b64(box(ephemeral.shared, userShareNonce, itemKey)),
};

const accountPriv = pattern(32, 17);
const accountPair = {
  fek: hex(fek),
  x25519_public_key: b64(x25519(accountPriv).pub),
  priv: hex(accountPriv),
  encrypted_x25519_privkey: b64(box(fek, pattern(24, 18), accountPriv)),
};

const shareSaltText = 'qvn-share-salt16';
const shareKek = argon2id(password, shareSaltText);
const passwordShare = {
  password,
  salt: b64(Buffer.from(shareSaltText, 'ascii')),
  kek: hex(shareKek),
  itemKey: hex(itemKey),
  wrapped_key: b64(box(shareKek, pattern(24, 19), itemKey)),
};

const codecs = {
  hex: [
    { text: '0aff', bytes: '0aff' },
    { text: 'abc', bytes: 'ab' },
    { text: 'AbCd', bytes: 'abcd' },
    { text: 'a-bc', bytes: 'bc' },
    { text: '12 34:5', bytes: '1234' },
  ],
  hexInvalid: ['', 'zz', 'a', 'g0'],
  base64: [0, 1, 2, 3, 31, 32, 40, 255].map((n) => ({ bytes: hex(pattern(n, 20)), text: b64(pattern(n, 20)) })),
};

process.stdout.write(
  JSON.stringify(
    { codecs, strings, files, encryptedItemKey, authKeys, cacheKeys, fekWraps, userShare, accountPair, passwordShare },
    null,
    2,
  ) + '\n',
);
