// Checking an S3 request's Signature Version 4, in either of its two forms: the query of a
// presigned URL (what the page sends) or the Authorization header (what the service's own SDK
// sends). The canonical request is rebuilt from what arrived, so a URL whose path, query, method
// or signed headers were changed after signing no longer matches. The payload hash is taken as
// the request declares it (UNSIGNED-PAYLOAD for presigned URLs); expiry and the clock are left to
// the bucket behind, which checks them itself.
import { createHash, createHmac, timingSafeEqual } from 'node:crypto';
import type { IncomingHttpHeaders } from 'node:http';

export interface SigningCredentials {
  accessKeyId: string;
  secretAccessKey: string;
}

export interface SignedRequest {
  method: string;
  /** The path and query exactly as they arrived (req.url). */
  rawUrl: string;
  headers: IncomingHttpHeaders;
}

/** Why a request is refused, in S3's own error codes. */
export class SignatureError extends Error {
  constructor(
    readonly code: 'AccessDenied' | 'SignatureDoesNotMatch' | 'InvalidAccessKeyId',
    message: string,
  ) {
    super(message);
  }
}

const algorithm = 'AWS4-HMAC-SHA256';

/** RFC 3986 encoding, as SigV4 wants it: everything but unreserved characters. */
export function uriEncode(text: string): string {
  return encodeURIComponent(text).replace(
    /[!'()*]/g,
    (c) => `%${c.charCodeAt(0).toString(16).toUpperCase()}`,
  );
}

function safeDecode(text: string): string {
  try {
    return decodeURIComponent(text);
  } catch {
    return text;
  }
}

/** The query as name/value pairs, decoded without turning "+" into a blank (S3 clients send %20). */
export function queryPairs(rawQuery: string): [string, string][] {
  if (rawQuery === '') return [];
  return rawQuery.split('&').map((pair) => {
    const at = pair.indexOf('=');
    return at < 0
      ? [safeDecode(pair), '']
      : [safeDecode(pair.slice(0, at)), safeDecode(pair.slice(at + 1))];
  });
}

function canonicalQuery(pairs: [string, string][]): string {
  return pairs
    .filter(([name]) => name !== 'X-Amz-Signature')
    .map(([name, value]) => [uriEncode(name), uriEncode(value)] as const)
    .sort(([a, av], [b, bv]) => (a < b ? -1 : a > b ? 1 : av < bv ? -1 : av > bv ? 1 : 0))
    .map(([name, value]) => `${name}=${value}`)
    .join('&');
}

const canonicalPath = (path: string) =>
  path
    .split('/')
    .map((segment) => uriEncode(safeDecode(segment)))
    .join('/');

function headerValue(headers: IncomingHttpHeaders, name: string): string | undefined {
  const value = headers[name];
  if (value === undefined) return undefined;
  return (Array.isArray(value) ? value.join(',') : String(value)).trim().replace(/\s+/g, ' ');
}

const hmac = (key: Buffer | string, text: string) =>
  createHmac('sha256', key).update(text).digest();

function signingKey(secret: string, date: string, region: string, service: string): Buffer {
  return hmac(hmac(hmac(hmac(`AWS4${secret}`, date), region), service), 'aws4_request');
}

interface Parsed {
  credential: string;
  signedHeaders: string[];
  signature: string;
  amzDate: string;
  payloadHash: string;
}

function parseQueryForm(params: Map<string, string>): Parsed {
  const need = ['X-Amz-Credential', 'X-Amz-SignedHeaders', 'X-Amz-Signature', 'X-Amz-Date'];
  for (const name of need)
    if (!params.has(name)) throw new SignatureError('AccessDenied', `Query lacks ${name}`);
  return {
    credential: params.get('X-Amz-Credential')!,
    signedHeaders: params.get('X-Amz-SignedHeaders')!.split(';'),
    signature: params.get('X-Amz-Signature')!,
    amzDate: params.get('X-Amz-Date')!,
    payloadHash: params.get('X-Amz-Content-Sha256') ?? 'UNSIGNED-PAYLOAD',
  };
}

function parseHeaderForm(authorization: string, headers: IncomingHttpHeaders): Parsed {
  if (!authorization.startsWith(`${algorithm} `))
    throw new SignatureError('AccessDenied', 'Unsupported authorization type');
  const parts = new Map(
    authorization
      .slice(algorithm.length + 1)
      .split(',')
      .map((p) => p.trim().split('=') as [string, string]),
  );
  const credential = parts.get('Credential');
  const signed = parts.get('SignedHeaders');
  const signature = parts.get('Signature');
  const amzDate = headerValue(headers, 'x-amz-date');
  const payloadHash = headerValue(headers, 'x-amz-content-sha256');
  if (!credential || !signed || !signature || !amzDate || !payloadHash)
    throw new SignatureError('AccessDenied', 'The authorization header is incomplete');
  return { credential, signedHeaders: signed.split(';'), signature, amzDate, payloadHash };
}

/** Whether the request carries a signature at all (presigned query or Authorization header). */
export const isSigned = (req: SignedRequest) =>
  req.headers.authorization !== undefined || /[?&]X-Amz-Algorithm=/.test(req.rawUrl);

/** Throws a SignatureError unless the request was signed with these credentials as it arrived. */
export function verifySignature(req: SignedRequest, credentials: SigningCredentials): void {
  const at = req.rawUrl.indexOf('?');
  const path = at < 0 ? req.rawUrl : req.rawUrl.slice(0, at);
  const pairs = queryPairs(at < 0 ? '' : req.rawUrl.slice(at + 1));
  const params = new Map(pairs);
  let parsed: Parsed;
  if (req.headers.authorization !== undefined) {
    parsed = parseHeaderForm(String(req.headers.authorization), req.headers);
  } else if (params.get('X-Amz-Algorithm') === algorithm) {
    parsed = parseQueryForm(params);
  } else {
    throw new SignatureError('AccessDenied', 'Request is not signed with Signature Version 4');
  }
  const [accessKeyId, date, region, service, terminator, ...rest] = parsed.credential.split('/');
  if (!date || !region || !service || terminator !== 'aws4_request' || rest.length > 0)
    throw new SignatureError('AccessDenied', 'Malformed credential scope');
  if (accessKeyId !== credentials.accessKeyId)
    throw new SignatureError('InvalidAccessKeyId', 'The access key is not known here');
  if (!parsed.amzDate.startsWith(date))
    throw new SignatureError('SignatureDoesNotMatch', 'Date and credential scope differ');
  if (!parsed.signedHeaders.includes('host'))
    throw new SignatureError('AccessDenied', 'The host header must be signed');
  const lines: string[] = [];
  for (const name of parsed.signedHeaders) {
    const value = headerValue(req.headers, name);
    if (value === undefined)
      throw new SignatureError('SignatureDoesNotMatch', `Signed header ${name} is missing`);
    lines.push(`${name}:${value}\n`);
  }
  const canonical = [
    req.method,
    canonicalPath(path),
    canonicalQuery(pairs),
    lines.join(''),
    parsed.signedHeaders.join(';'),
    parsed.payloadHash,
  ].join('\n');
  const scope = `${date}/${region}/${service}/aws4_request`;
  const stringToSign = [
    algorithm,
    parsed.amzDate,
    scope,
    createHash('sha256').update(canonical).digest('hex'),
  ].join('\n');
  const expected = hmac(
    signingKey(credentials.secretAccessKey, date, region, service),
    stringToSign,
  );
  const given = Buffer.from(/^[0-9a-f]{64}$/.test(parsed.signature) ? parsed.signature : '', 'hex');
  if (given.length !== expected.length || !timingSafeEqual(given, expected))
    throw new SignatureError(
      'SignatureDoesNotMatch',
      'The request signature we calculated does not match the signature you provided.',
    );
}
