// The storage back end on an independent S3 implementation: s3rver behind the front on the
// bucket origin. The page's transfers go to URLs of the AWS presigner; the front checks their
// signatures and S3's rules of a multipart upload, s3rver stores the bytes and keeps the CORS
// rules.
import { createHash, randomBytes } from 'node:crypto';
import { PutObjectCommand, S3Client } from '@aws-sdk/client-s3';
import { getSignedUrl } from '@aws-sdk/s3-request-presigner';
import { describe, expect, it } from 'vitest';
import {
  browserOrigin,
  client,
  control,
  itemKey,
  sealedName,
  send,
  service,
  shellPageOrigin,
  signUp,
  useTestService,
  type UploadInit,
  type UploadPart,
} from './harness.ts';
import type { LoggedRequest } from '../src/instruments/request-log.ts';
import { testBucket } from './s3rver.ts';

useTestService({ signedIn: true, s3: true });

const chunk = 10485760 + 28;
/** A sealed size of two parts, the second 6 MiB: the smallest multipart upload there is. */
const twoPartSize = 16 * 1024 * 1024;
const octets = { 'Content-Type': 'application/octet-stream' };

const completeBody = (init: UploadInit, size: number) => ({
  upload_id: init.upload_id,
  temp_key: init.temp_key,
  file_name_ciphertext: sealedName(),
  file_size: size,
  file_type: 'document',
  parent_folder_id: '',
  ...itemKey(),
});

const quotedMd5 = (bytes: Buffer) => `"${createHash('md5').update(bytes).digest('hex')}"`;

/** The S3 error code of a refusal (XML from the bucket, or the API's 400 that names it). */
const errorCode = (answer: { bytes: Buffer; body?: { error?: unknown } }) =>
  /<Code>([^<]+)<\/Code>/.exec(answer.bytes.toString())?.[1] ??
  /refused the request: (\w+)/.exec(String(answer.body?.error))?.[1];

/** A client of the bucket that signs as the service does, but as the test says. */
function signer(checksums: 'default' | 'when-required' = 'when-required') {
  const { s3 } = service.state;
  return new S3Client({
    endpoint: service.bucketOrigin,
    region: s3!.options.region,
    forcePathStyle: true,
    credentials: {
      accessKeyId: s3!.options.accessKeyId,
      secretAccessKey: s3!.options.secretAccessKey,
    },
    ...(checksums === 'when-required'
      ? { requestChecksumCalculation: 'WHEN_REQUIRED', responseChecksumValidation: 'WHEN_REQUIRED' }
      : {}),
  });
}

async function initSingle(size: number) {
  const init = await client.post('vault/uploads', { file_size: size, parent_folder_id: '' });
  expect(init.status).toBe(200);
  return init.body;
}

async function initTwoParts() {
  const init = await client.post('vault/uploads/multipart/init', {
    file_size: twoPartSize,
    parent_folder_id: '',
    part_count: 2,
  });
  expect(init.status).toBe(200);
  const [one, two] = [randomBytes(chunk), randomBytes(twoPartSize - chunk)];
  return {
    init: init.body,
    urls: init.body.parts.map((p: UploadPart) => p.url) as string[],
    one,
    two,
  };
}

describe('single upload on S3', () => {
  it('PUTs the sealed bytes to the file key, signed with its Content-Type and no checksum; the file downloads byte for byte', async () => {
    const bytes = randomBytes(5000);
    const init = await initSingle(bytes.length);
    const url = new URL(init.presigned_url);
    expect(url.origin).toBe(service.bucketOrigin);
    expect(url.pathname).toBe(`/${testBucket}/vault/${init.upload_id}`);
    expect(url.searchParams.get('X-Amz-SignedHeaders')).toBe('content-type;host');
    expect([...url.searchParams.keys()].filter((k) => /checksum/i.test(k))).toEqual([]);
    const put = await send('PUT', init.presigned_url, { body: bytes, headers: octets });
    expect(put.status).toBe(200);
    expect(put.headers.get('etag')).toBe(quotedMd5(bytes));
    const done = await client.post(
      `vault/uploads/${init.upload_id}/complete`,
      completeBody(init, bytes.length),
    );
    expect(done).toMatchObject({ status: 200, body: { file_id: init.upload_id } });
    const download = await client.get(`vault/files/${init.upload_id}/download`);
    expect(new URL(download.body.url).pathname).toBe(`/${testBucket}/vault/${init.upload_id}`);
    const got = await send('GET', download.body.url);
    expect(got.status).toBe(200);
    expect(got.bytes.equals(bytes)).toBe(true);
    expect((await control.call('GET', `objects/vault/${init.upload_id}`)).bytes.equals(bytes)).toBe(
      true,
    );
    const logged = (await control.call('GET', 'requests?target=bucket')).body.requests;
    const entry = logged.find(
      (r: LoggedRequest) => r.method === 'PUT' && r.origin === null && r.bodySize === 5000,
    );
    expect(entry.bodySha256).toBe(createHash('sha256').update(bytes).digest('hex'));
    expect(entry.query['X-Amz-Signature']).toBe('[redacted]');
  });

  const refusals: [
    string,
    (url: URL) => { url: string; headers?: Record<string, string> },
    number,
    string,
  ][] = [
    [
      'another Content-Type',
      (u) => ({ url: u.href, headers: { 'Content-Type': 'text/plain' } }),
      403,
      'SignatureDoesNotMatch',
    ],
    ['no Content-Type', (u) => ({ url: u.href }), 403, 'SignatureDoesNotMatch'],
    [
      'an altered signature',
      (u) => {
        const sig = u.searchParams.get('X-Amz-Signature')!;
        u.searchParams.set('X-Amz-Signature', sig.replace(/^./, sig[0] === '0' ? '1' : '0'));
        return { url: u.href, headers: octets };
      },
      403,
      'SignatureDoesNotMatch',
    ],
    [
      'another object key',
      (u) => ({ url: u.href.replace('/vault/', '/vault/x'), headers: octets }),
      403,
      'SignatureDoesNotMatch',
    ],
    [
      'a longer lifetime',
      (u) => {
        u.searchParams.set('X-Amz-Expires', '604800');
        return { url: u.href, headers: octets };
      },
      403,
      'SignatureDoesNotMatch',
    ],
    [
      'no signature at all',
      (u) => ({ url: `${u.origin}${u.pathname}`, headers: octets }),
      403,
      'AccessDenied',
    ],
  ];
  it.each(refusals)('refuses a PUT with %s', async (_name, change, status, code) => {
    const init = await initSingle(100);
    const { url, headers } = change(new URL(init.presigned_url));
    const put = await send('PUT', url, { body: randomBytes(100), headers });
    expect(put.status).toBe(status);
    expect(errorCode(put)).toBe(code);
  });

  it('refuses a URL whose time has run out (s3rver checks the expiry itself)', async () => {
    const url = await getSignedUrl(
      signer(),
      new PutObjectCommand({ Bucket: testBucket, Key: 'vault/expired' }),
      { expiresIn: 60, signingDate: new Date(Date.now() - 3600_000) },
    );
    const put = await send('PUT', url, { body: randomBytes(10) });
    expect(put.status).toBe(403);
    expect(errorCode(put)).toBe('AccessDenied');
  });

  // The SDK's default puts x-amz-checksum-crc32 of an empty body into a presigned PUT: a bucket
  // that checks it refuses every real body, as this one does.
  it.each([
    ['an empty body passes', Buffer.alloc(0), 200],
    ['a body of bytes is refused', randomBytes(64), 400],
  ])('holds a checksum named in the URL against the body: %s', async (_name, body, status) => {
    const url = await getSignedUrl(
      signer('default'),
      new PutObjectCommand({ Bucket: testBucket, Key: 'vault/checksummed' }),
      { expiresIn: 60 },
    );
    expect(new URL(url).searchParams.get('x-amz-checksum-crc32')).toBe('AAAAAA==');
    const put = await send('PUT', url, { body });
    expect(put.status).toBe(status);
    if (status === 400) expect(errorCode(put)).toBe('BadDigest');
  });

  it('refuses a complete whose object is shorter than announced, and removes the object', async () => {
    const init = await initSingle(200);
    await send('PUT', init.presigned_url, { body: randomBytes(150), headers: octets });
    const done = await client.post(
      `vault/uploads/${init.upload_id}/complete`,
      completeBody(init, 200),
    );
    expect(done.status).toBe(400);
    expect(done.body.error).toMatch(/150 bytes/);
    expect((await control.call('GET', `objects/vault/${init.upload_id}`)).status).toBe(404);
  });
});

describe('multipart upload on S3', () => {
  it('joins the parts listed as sent into one file; the listing shows the stored parts', async () => {
    const { init, urls, one, two } = await initTwoParts();
    for (const url of urls) {
      const params = new URL(url).searchParams;
      expect(params.get('uploadId')).not.toBe(init.upload_id);
      expect([...params.keys()].filter((k) => /checksum/i.test(k))).toEqual([]);
    }
    const etags = [];
    for (const [url, body] of [
      [urls[0]!, one],
      [urls[1]!, two],
    ] as const) {
      const put = await send('PUT', url, { body });
      expect(put.status).toBe(200);
      etags.push(put.headers.get('etag')!);
    }
    expect(etags).toEqual([quotedMd5(one), quotedMd5(two)]);
    const listed = await client.get(
      `vault/uploads/multipart/parts?upload_id=${init.upload_id}&temp_key=${init.temp_key}`,
    );
    expect(listed.body.parts).toEqual([
      { part_number: 1, etag: etags[0], size: chunk },
      { part_number: 2, etag: etags[1], size: twoPartSize - chunk },
    ]);
    const done = await client.post('vault/uploads/multipart/complete', {
      ...completeBody(init, twoPartSize),
      parts: etags.map((e, i) => ({ part_number: i + 1, etag: e.replaceAll('"', '') })),
    });
    expect(done).toMatchObject({ status: 200, body: { file_id: init.upload_id } });
    const download = await client.get(`vault/files/${init.upload_id}/download`);
    const got = await send('GET', download.body.url);
    expect(got.bytes.equals(Buffer.concat([one, two]))).toBe(true);
  });

  const badLists: [string, (etags: string[]) => { part_number: number; etag: string }[], string][] =
    [
      [
        'parts in descending order',
        (e) => [
          { part_number: 2, etag: e[1]! },
          { part_number: 1, etag: e[0]! },
        ],
        'InvalidPartOrder',
      ],
      [
        'a part twice',
        (e) => [
          { part_number: 1, etag: e[0]! },
          { part_number: 1, etag: e[0]! },
        ],
        'InvalidPartOrder',
      ],
      [
        'the ETag of another part',
        (e) => [
          { part_number: 1, etag: e[1]! },
          { part_number: 2, etag: e[1]! },
        ],
        'InvalidPart',
      ],
      [
        'a part that was never stored',
        (e) => [
          { part_number: 1, etag: e[0]! },
          { part_number: 3, etag: e[1]! },
        ],
        'InvalidPart',
      ],
    ];
  it.each(badLists)(
    'refuses a complete with %s, and the upload stays open',
    async (_name, list, code) => {
      const { init, urls, one, two } = await initTwoParts();
      const etags = [];
      for (const [url, body] of [
        [urls[0]!, one],
        [urls[1]!, two],
      ] as const)
        etags.push((await send('PUT', url, { body })).headers.get('etag')!.replaceAll('"', ''));
      const refused = await client.post('vault/uploads/multipart/complete', {
        ...completeBody(init, twoPartSize),
        parts: list(etags),
      });
      expect(refused.status).toBe(400);
      expect(errorCode(refused)).toBe(code);
      const done = await client.post('vault/uploads/multipart/complete', {
        ...completeBody(init, twoPartSize),
        parts: etags.map((etag, i) => ({ part_number: i + 1, etag })),
      });
      expect(done.status).toBe(200);
    },
  );

  it('refuses a part below 5 MiB that is not the last one', async () => {
    const { init, urls, two } = await initTwoParts();
    const small = randomBytes(1000);
    const etags = [
      (await send('PUT', urls[0]!, { body: small })).headers.get('etag')!,
      (await send('PUT', urls[1]!, { body: two })).headers.get('etag')!,
    ];
    const refused = await client.post('vault/uploads/multipart/complete', {
      ...completeBody(init, twoPartSize),
      parts: etags.map((e, i) => ({ part_number: i + 1, etag: e.replaceAll('"', '') })),
    });
    expect(refused.status).toBe(400);
    expect(errorCode(refused)).toBe('EntityTooSmall');
  });

  it('an abort ends the upload: a later part PUT finds no upload, and the API answers 410', async () => {
    const { init, urls, one, two } = await initTwoParts();
    expect((await send('PUT', urls[0]!, { body: one })).status).toBe(200);
    const abort = await client.post('vault/uploads/multipart/abort', {
      upload_id: init.upload_id,
      temp_key: init.temp_key,
    });
    expect(abort.status).toBe(200);
    const late = await send('PUT', urls[1]!, { body: two });
    expect(late.status).toBe(404);
    expect(errorCode(late)).toBe('NoSuchUpload');
    const listed = await client.get(
      `vault/uploads/multipart/parts?upload_id=${init.upload_id}&temp_key=${init.temp_key}`,
    );
    expect(listed.status).toBe(410);
  });

  it('a bucket fault switch may name a part by its query, and its answer reaches the page', async () => {
    const { urls, one, two } = await initTwoParts();
    const fault = (
      await control.call('POST', 'faults', {
        target: 'bucket',
        method: 'PUT',
        path: `${testBucket}/vault/*`,
        query: { partNumber: '2' },
        status: 500,
        times: 1,
      })
    ).body;
    expect((await send('PUT', urls[0]!, { body: one })).status).toBe(200);
    const failed = await send('PUT', urls[1]!, { body: two, headers: { Origin: shellPageOrigin } });
    expect(failed.status).toBe(500);
    expect(failed.headers.get('access-control-allow-origin')).toBe(shellPageOrigin);
    expect((await send('PUT', urls[1]!, { body: two })).status).toBe(200);
    const logged = (await control.call('GET', 'requests?target=bucket')).body.requests;
    expect(logged.filter((r: LoggedRequest) => r.fault === fault.id)).toHaveLength(1);
  });
});

describe('the bucket on S3', () => {
  it.each([shellPageOrigin, browserOrigin])(
    'answers the preflight of a PUT from %s by its CORS rules',
    async (origin) => {
      const init = await initSingle(100);
      const answer = await send('OPTIONS', init.presigned_url, {
        headers: {
          Origin: origin,
          'Access-Control-Request-Method': 'PUT',
          'Access-Control-Request-Headers': 'content-type',
        },
      });
      expect(answer.status).toBe(200);
      expect(answer.headers.get('access-control-allow-methods')).toContain('PUT');
    },
  );

  it('exposes the ETag to the page until the switch hides it, and again after a reset', async () => {
    const exposed = async () => {
      const init = await initSingle(100);
      const put = await send('PUT', init.presigned_url, {
        body: randomBytes(100),
        headers: { ...octets, Origin: shellPageOrigin },
      });
      expect(put.status).toBe(200);
      expect(put.headers.get('access-control-allow-origin')).toBe(shellPageOrigin);
      return put.headers.get('access-control-expose-headers');
    };
    expect(await exposed()).toBe('ETag');
    await control.call('PATCH', 'settings', { exposeEtag: false });
    expect(await exposed()).toBeNull();
    await control.call('POST', 'reset');
    await signUp(client, control);
    expect(await exposed()).toBe('ETag');
  });

  it('keeps generated images there, and a hard delete removes a file from it', async () => {
    const image = await client.post('ai/images', {
      prompt: 'a red square',
      width: 256,
      height: 256,
    });
    expect(image.status).toBe(200);
    const png = await send('GET', image.body.presigned_url);
    expect(png.bytes.subarray(1, 4).toString()).toBe('PNG');

    const init = await initSingle(100);
    await send('PUT', init.presigned_url, { body: randomBytes(100), headers: octets });
    await client.post(`vault/uploads/${init.upload_id}/complete`, completeBody(init, 100));
    const removed = await client.post('vault/files/delete', {
      file_ids: [init.upload_id],
      mode: 'hard',
    });
    expect(removed.status).toBe(200);
    expect((await control.call('GET', `objects/vault/${init.upload_id}`)).status).toBe(404);
  });
});
