// Contract of the object-storage bucket: presigned URLs (expiry and tampering answer 403), PUT
// answering an ETag, GET, and CORS for the page's origins with the ETag exposed (or hidden by
// the control switch).
import { createHash, randomBytes } from 'node:crypto';
import { writeObject } from '../src/store/objects.ts';
import { describe, expect, it } from 'vitest';
import {
  browserOrigin,
  client,
  control,
  send,
  service,
  shellPageOrigin,
  uploadFile,
  useTestService,
} from './harness.ts';

useTestService({ signedIn: true });

const octets = { 'Content-Type': 'application/octet-stream' };

async function putUrl(size = 50): Promise<string> {
  return (await client.post('vault/uploads', { file_size: size, parent_folder_id: '' })).body
    .presigned_url;
}

function tamper(url: string, name: string, change: (value: string) => string): string {
  const u = new URL(url);
  u.searchParams.set(name, change(u.searchParams.get(name)!));
  return u.toString();
}

describe('presigned URLs', () => {
  const altered: [string, (url: string) => string, RegExp][] = [
    [
      'an altered signature',
      (u) => tamper(u, 'X-Qvn-Signature', (s) => (s[0] === '0' ? '1' : '0') + s.slice(1)),
      /Signature does not match/,
    ],
    [
      'a later expiry',
      (u) => tamper(u, 'X-Qvn-Expires', (e) => String(Number(e) + 3600)),
      /Signature does not match/,
    ],
    ['another method', (u) => tamper(u, 'X-Qvn-Method', () => 'GET'), /Signature does not match/],
    ['another object', (u) => u.replace('/object?', '/parts/1?'), /Signature does not match/],
    ['no signature', (u) => u.split('?')[0]!, /not signed/],
  ];
  it.each(altered)('refuses a PUT with %s (403)', async (_name, change, message) => {
    const answer = await send('PUT', change(await putUrl()), { body: randomBytes(50) });
    expect(answer.status).toBe(403);
    expect(answer.body.error).toMatch(message);
  });

  // Signed into the URL as an S3 presigner signs it: the one-request PUT says what it sends.
  const types: [string, Record<string, string>, number][] = [
    ['no Content-Type', {}, 403],
    ['Content-Type text/plain', { 'Content-Type': 'text/plain' }, 403],
    ['Content-Type application/octet-stream', octets, 200],
  ];
  it.each(types)('a one-request PUT with %s answers %i', async (_name, headers, status) => {
    const answer = await send('PUT', await putUrl(), { body: randomBytes(50), headers });
    expect(answer.status).toBe(status);
    if (status === 403) expect(answer.body.error).toMatch(/signed for Content-Type/);
  });

  it('refuses an expired URL (403)', async () => {
    await control.call('PATCH', 'settings', { presignTtlSeconds: 0 });
    const answer = await send('PUT', await putUrl(), { body: randomBytes(50) });
    expect(answer).toMatchObject({ status: 403, body: { error: 'Request has expired' } });
  });

  it('refuses a PUT URL used for GET, and a GET URL used for PUT', async () => {
    const file = await uploadFile(client);
    const getUrl = (await client.get(`vault/files/${file}/download`)).body.url;
    expect((await send('PUT', getUrl, { body: randomBytes(10) })).status).toBe(403);
    expect((await send('GET', await putUrl())).status).toBe(403);
    const head = await send('HEAD', getUrl);
    expect(head.status).toBe(200);
    expect(head.headers.get('content-length')).toBe('100');
  });

  it('answers 501 for methods the bucket does not serve', async () => {
    const answer = await send('DELETE', await putUrl());
    expect(answer.status).toBe(501);
    expect(answer.body.error).toMatch(/Not implemented/);
  });
});

describe('CORS', () => {
  const origins = [shellPageOrigin, browserOrigin];

  it.each(origins)('answers the preflight of a PUT from %s', async (origin) => {
    const answer = await send('OPTIONS', await putUrl(), {
      headers: {
        Origin: origin,
        'Access-Control-Request-Method': 'PUT',
        'Access-Control-Request-Headers': 'content-type',
      },
    });
    expect(answer.status).toBe(204);
    expect(answer.headers.get('access-control-allow-origin')).toBe(origin);
    expect(answer.headers.get('access-control-allow-methods')).toContain('PUT');
    expect(answer.headers.get('access-control-allow-headers')).toMatch(/content-type/i);
  });

  it.each(origins)('exposes the ETag of a PUT to %s', async (origin) => {
    const answer = await send('PUT', await putUrl(), {
      body: randomBytes(50),
      headers: { ...octets, Origin: origin },
    });
    expect(answer.status).toBe(200);
    expect(answer.headers.get('access-control-allow-origin')).toBe(origin);
    expect(answer.headers.get('access-control-expose-headers')).toBe('ETag');
    expect(answer.headers.get('etag')).toMatch(/^"[0-9a-f]{32}"$/);
  });

  it('hides the ETag from pages when the control switch says so', async () => {
    await control.call('PATCH', 'settings', { exposeEtag: false });
    const answer = await send('PUT', await putUrl(), {
      body: randomBytes(50),
      headers: { ...octets, Origin: shellPageOrigin },
    });
    expect(answer.status).toBe(200);
    expect(answer.headers.get('access-control-allow-origin')).toBe(shellPageOrigin);
    expect(answer.headers.get('access-control-expose-headers')).toBeNull();
  });

  it('gives other origins no CORS headers, and refuses their preflight', async () => {
    const url = await putUrl();
    const preflight = await send('OPTIONS', url, {
      headers: { Origin: 'https://evil.example', 'Access-Control-Request-Method': 'PUT' },
    });
    expect(preflight.status).toBe(403);
    expect(preflight.headers.get('access-control-allow-origin')).toBeNull();
    const answer = await send('PUT', url, {
      body: randomBytes(50),
      headers: { Origin: 'https://evil.example' },
    });
    expect(answer.headers.get('access-control-allow-origin')).toBeNull();
  });

  it('allows GET of a stored file from the page', async () => {
    const file = await uploadFile(client);
    const url = (await client.get(`vault/files/${file}/download`)).body.url;
    const answer = await send('GET', url, { headers: { Origin: browserOrigin } });
    expect(answer.status).toBe(200);
    expect(answer.headers.get('access-control-allow-origin')).toBe(browserOrigin);
  });
});

describe('downloads of stored files', () => {
  const downloadUrl = async (file: string) =>
    (await client.get(`vault/files/${file}/download`)).body.url as string;

  it('answers the sealed bytes as stored, with their storage status', async () => {
    const bytes = randomBytes(300);
    const file = await uploadFile(client, '', bytes);
    const answer = await send('GET', await downloadUrl(file));
    expect(answer.status).toBe(200);
    expect(answer.bytes.equals(bytes)).toBe(true);
  });

  it('refuses an expired download URL with 403 and an error body, not the object', async () => {
    const file = await uploadFile(client);
    await control.call('PATCH', 'settings', { presignTtlSeconds: 0 });
    const answer = await send('GET', await downloadUrl(file));
    expect(answer).toMatchObject({ status: 403, body: { error: 'Request has expired' } });
  });

  it('a fault switch refuses the next download with the status it names, once', async () => {
    const file = await uploadFile(client);
    const url = await downloadUrl(file);
    await control.call('POST', 'faults', {
      target: 'bucket',
      method: 'GET',
      path: 'vault/*',
      status: 403,
      times: 1,
    });
    expect((await send('GET', url)).status).toBe(403);
    expect((await send('GET', url)).status).toBe(200);
  });

  it('an object kept in pieces is read back whole, in order', async () => {
    const file = await uploadFile(client);
    const bytes = randomBytes(1000);
    writeObject(service.state.db, `vault/${file}`, bytes, '"pieces"', 64);
    const answer = await send('GET', await downloadUrl(file));
    expect(createHash('sha256').update(answer.bytes).digest('hex')).toBe(
      createHash('sha256').update(bytes).digest('hex'),
    );
    expect((await control.call('GET', `objects/vault/${file}`)).bytes.equals(bytes)).toBe(true);
  });

  // Pieces of 64 bytes, so ranges start, end and cross inside and between pieces.
  const ranges: [string, number, string, number, number][] = [
    ['bytes=0-99', 206, 'bytes 0-99/1000', 0, 100],
    ['bytes=60-70', 206, 'bytes 60-70/1000', 60, 71],
    ['bytes=900-', 206, 'bytes 900-999/1000', 900, 1000],
    ['bytes=-10', 206, 'bytes 990-999/1000', 990, 1000],
    ['bytes=990-5000', 206, 'bytes 990-999/1000', 990, 1000],
    ['bytes=0-', 206, 'bytes 0-999/1000', 0, 1000],
    ['bytes=5-2', 200, '', 0, 1000],
    ['bytes=0-1,5-9', 200, '', 0, 1000],
    ['items=0-1', 200, '', 0, 1000],
  ];
  it.each(ranges)(
    'a GET with "Range: %s" answers %i',
    async (range, status, contentRange, start, end) => {
      const file = await uploadFile(client);
      const bytes = randomBytes(1000);
      writeObject(service.state.db, `vault/${file}`, bytes, '"pieces"', 64);
      const answer = await send('GET', await downloadUrl(file), { headers: { Range: range } });
      expect(answer.status).toBe(status);
      expect(answer.headers.get('content-range') ?? '').toBe(contentRange);
      expect(answer.headers.get('accept-ranges')).toBe('bytes');
      expect(answer.bytes.equals(bytes.subarray(start, end))).toBe(true);
    },
  );

  it.each(['bytes=1000-', 'bytes=-0'])('a range past the end ("%s") answers 416', async (range) => {
    const file = await uploadFile(client, '', randomBytes(1000));
    const answer = await send('GET', await downloadUrl(file), { headers: { Range: range } });
    expect(answer.status).toBe(416);
    expect(answer.headers.get('content-range')).toBe('bytes */1000');
  });

  it('admits the Range header in the preflight of a GET from the page', async () => {
    const file = await uploadFile(client);
    const answer = await send('OPTIONS', await downloadUrl(file), {
      headers: {
        Origin: shellPageOrigin,
        'Access-Control-Request-Method': 'GET',
        'Access-Control-Request-Headers': 'range',
      },
    });
    expect(answer.status).toBe(204);
    expect(answer.headers.get('access-control-allow-headers')).toMatch(/\brange\b/i);
  });

  it.each([
    ['with its true length', false, '1100'],
    ['chunked', true, null],
  ])('a fault answers the object and extra bytes %s', async (_how, chunked, length) => {
    const bytes = randomBytes(100);
    const file = await uploadFile(client, '', bytes);
    const url = await downloadUrl(file);
    await control.call('POST', 'faults', {
      target: 'bucket',
      method: 'GET',
      path: 'vault/*',
      extraBytes: 1000,
      chunked,
      times: 1,
    });
    const hostile = await send('GET', url);
    expect(hostile.status).toBe(200);
    expect(hostile.headers.get('content-length')).toBe(length);
    expect(hostile.bytes.length).toBe(1100);
    expect(hostile.bytes.subarray(0, 100).equals(bytes)).toBe(true);
    expect(hostile.bytes.subarray(100).equals(Buffer.alloc(1000))).toBe(true);
    expect((await send('GET', url)).bytes.equals(bytes)).toBe(true);
  });

  it('a fault sends the object slowly, whole', async () => {
    const bytes = randomBytes(50_000);
    const file = await uploadFile(client, '', bytes);
    const url = await downloadUrl(file);
    await control.call('POST', 'faults', {
      target: 'bucket',
      method: 'GET',
      path: 'vault/*',
      bytesPerSecond: 100_000,
      times: 1,
    });
    const started = Date.now();
    const slow = await send('GET', url);
    // Sent in tenths of a second's worth, each after its wait: half a second at least.
    expect(Date.now() - started).toBeGreaterThanOrEqual(450);
    expect(slow.bytes.equals(bytes)).toBe(true);
  });

  it('a fault answers a range followed by extra bytes as 206', async () => {
    const bytes = randomBytes(100);
    const file = await uploadFile(client, '', bytes);
    const url = await downloadUrl(file);
    await control.call('POST', 'faults', {
      target: 'bucket',
      method: 'GET',
      path: 'vault/*',
      extraBytes: 50,
      times: 1,
    });
    const hostile = await send('GET', url, { headers: { Range: 'bytes=10-19' } });
    expect(hostile.status).toBe(206);
    expect(hostile.headers.get('content-range')).toBe('bytes 10-19/100');
    expect(hostile.bytes.length).toBe(60);
    expect(hostile.bytes.subarray(0, 10).equals(bytes.subarray(10, 20))).toBe(true);
  });
});
