// A small WebAuthn authenticator written with Node's own crypto for the contract tests: P-256,
// "none" attestation, real signatures, the signature counter in the test's hands.
import { createHash, generateKeyPairSync, randomBytes, sign, type KeyObject } from 'node:crypto';
import { shellPageOrigin } from './harness.ts';

export const b64url = (b: Buffer | string) => Buffer.from(b).toString('base64url');
const sha = (b: Buffer | string) => createHash('sha256').update(b).digest();

// Just enough CBOR for an attestation object and a COSE key.
function cborHead(major: number, n: number): Buffer {
  if (n < 24) return Buffer.from([(major << 5) | n]);
  if (n < 256) return Buffer.from([(major << 5) | 24, n]);
  return Buffer.from([(major << 5) | 25, n >> 8, n & 0xff]);
}
const cborInt = (n: number) => (n >= 0 ? cborHead(0, n) : cborHead(1, -1 - n));
const cborBytes = (b: Buffer) => Buffer.concat([cborHead(2, b.length), b]);
const cborText = (t: string) => Buffer.concat([cborHead(3, Buffer.byteLength(t)), Buffer.from(t)]);

export interface Authenticator {
  id: Buffer;
  key: KeyObject;
  count: number;
}

/** The fields of the service's passkey options (WebAuthn's JSON form) an authenticator reads. */
export interface PasskeyCreationOptions {
  challenge: string;
  rp: { id: string };
}

export interface PasskeyRequestOptions {
  challenge: string;
  rpId: string;
  allowCredentials: { id: string }[];
}

/** A public-key credential in the JSON form the client posts. */
export interface CredentialJson {
  id: string;
  rawId: string;
  type: 'public-key';
  clientExtensionResults: Record<string, never>;
  response: Record<string, string | string[]>;
}

export function register(
  options: PasskeyCreationOptions,
  origin = shellPageOrigin,
  rpId = options.rp.id,
): { response: CredentialJson; auth: Authenticator } {
  const { privateKey, publicKey } = generateKeyPairSync('ec', { namedCurve: 'P-256' });
  const jwk = publicKey.export({ format: 'jwk' });
  const cose = Buffer.concat([
    cborHead(5, 5),
    cborInt(1),
    cborInt(2),
    cborInt(3),
    cborInt(-7),
    cborInt(-1),
    cborInt(1),
    cborInt(-2),
    cborBytes(Buffer.from(jwk.x!, 'base64url')),
    cborInt(-3),
    cborBytes(Buffer.from(jwk.y!, 'base64url')),
  ]);
  const id = randomBytes(32);
  const authData = Buffer.concat([
    sha(rpId),
    Buffer.from([0x45, 0, 0, 0, 0]),
    Buffer.alloc(16),
    Buffer.from([0, 32]),
    id,
    cose,
  ]);
  const attestation = Buffer.concat([
    cborHead(5, 3),
    cborText('fmt'),
    cborText('none'),
    cborText('attStmt'),
    cborHead(5, 0),
    cborText('authData'),
    cborBytes(authData),
  ]);
  const clientData = JSON.stringify({
    type: 'webauthn.create',
    challenge: options.challenge,
    origin,
    crossOrigin: false,
  });
  return {
    auth: { id, key: privateKey, count: 0 },
    response: {
      id: b64url(id),
      rawId: b64url(id),
      type: 'public-key',
      clientExtensionResults: {},
      response: {
        clientDataJSON: b64url(clientData),
        attestationObject: b64url(attestation),
        transports: ['internal'],
      },
    },
  };
}

export function assert(
  auth: Authenticator,
  options: PasskeyRequestOptions,
  { origin = shellPageOrigin, rpId = options.rpId, count = ++auth.count } = {},
): CredentialJson {
  const clientData = JSON.stringify({
    type: 'webauthn.get',
    challenge: options.challenge,
    origin,
    crossOrigin: false,
  });
  const counter = Buffer.alloc(4);
  counter.writeUInt32BE(count);
  const authData = Buffer.concat([sha(rpId), Buffer.from([0x05]), counter]);
  const signature = sign('sha256', Buffer.concat([authData, sha(clientData)]), auth.key);
  return {
    id: b64url(auth.id),
    rawId: b64url(auth.id),
    type: 'public-key',
    clientExtensionResults: {},
    response: {
      clientDataJSON: b64url(clientData),
      authenticatorData: b64url(authData),
      signature: b64url(signature),
    },
  };
}
