// Presigned storage URLs: the method, the object key and an expiry, signed with the per-run
// HMAC key. The bucket accepts a request only for the signed method and key before expiry.
import { createHmac, timingSafeEqual } from 'node:crypto';
import type { ServiceState } from '../state.ts';
import { forbidden } from '../http/errors.ts';

const signature = (key: Buffer, method: string, path: string, expires: string) =>
  createHmac('sha256', key).update(`${method}\n${path}\n${expires}`).digest();

export function presign(
  state: ServiceState,
  method: 'GET' | 'PUT',
  objectKey: string,
  now = Date.now(),
): string {
  const path = `/${objectKey}`;
  const expires = String(Math.floor(now / 1000) + state.settings.presignTtlSeconds);
  const sig = signature(state.keys.urlSigning, method, path, expires).toString('hex');
  const query = new URLSearchParams({
    'X-Qvn-Method': method,
    'X-Qvn-Expires': expires,
    'X-Qvn-Signature': sig,
  });
  return `${state.bucketOrigin}${path}?${query}`;
}

/** Throws a 403 unless the URL was signed by this service for this method and is still valid. */
export function checkPresigned(
  state: ServiceState,
  method: string,
  url: URL,
  now = Date.now(),
): void {
  const signedMethod = url.searchParams.get('X-Qvn-Method');
  const expires = url.searchParams.get('X-Qvn-Expires');
  const sig = url.searchParams.get('X-Qvn-Signature');
  if (!signedMethod || !expires || !sig) throw forbidden('Request is not signed');
  const wanted = method === 'HEAD' ? 'GET' : method;
  const given = Buffer.from(/^[0-9a-f]{64}$/.test(sig) ? sig : '', 'hex');
  const expected = signature(state.keys.urlSigning, signedMethod, url.pathname, expires);
  if (given.length !== expected.length || !timingSafeEqual(given, expected)) {
    throw forbidden('Signature does not match');
  }
  if (signedMethod !== wanted) throw forbidden(`URL is signed for ${signedMethod}, not ${method}`);
  if (!/^\d{1,12}$/.test(expires) || Number(expires) * 1000 <= now)
    throw forbidden('Request has expired');
}
