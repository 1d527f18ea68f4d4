// Contract of the single-request upload (vault/uploads, the presigned PUT, .../complete) and of
// the multipart upload (init, part PUTs, parts, refresh-urls, complete, abort).
import { randomBytes } from 'node:crypto';
import { describe, expect, it } from 'vitest';
import {
  client,
  control,
  itemKey,
  listAll,
  makeFolder,
  sealedName,
  send,
  service,
  useTestService,
  type UploadInit,
} from './harness.ts';

const chunk = 10485760 + 28;

useTestService({ signedIn: true });

/** A part's PUT carries no Content-Type; the one-request PUT says what it sends. */
const put = (url: string, body: Buffer) => send('PUT', url, { body });
const putWhole = (url: string, body: Buffer) =>
  send('PUT', url, { body, headers: { 'Content-Type': 'application/octet-stream' } });

function completeBody(init: UploadInit, size: number, parent = '') {
  return {
    upload_id: init.upload_id,
    temp_key: init.temp_key,
    file_name_ciphertext: sealedName(),
    file_size: size,
    file_type: 'document',
    parent_folder_id: parent,
    ...itemKey(),
  };
}

describe('single-request upload', () => {
  it('stores the sealed bytes under the upload id as the new file', async () => {
    const folder = await makeFolder(client);
    const bytes = randomBytes(1000);
    const init = await client.post('vault/uploads', { file_size: 1000, parent_folder_id: folder });
    expect(init.status).toBe(200);
    expect(init.body.upload_id).toMatch(/^[0-9a-f-]{36}$/);
    expect(init.body.temp_key).toMatch(/^[0-9a-f]{64}$/);
    expect(init.body.presigned_url.startsWith(`${service.bucketOrigin}/`)).toBe(true);
    const stored = await putWhole(init.body.presigned_url, bytes);
    expect(stored.status).toBe(200);
    expect(stored.headers.get('etag')).toMatch(/^"[0-9a-f]{32}"$/);
    const body = completeBody(init.body, 1000, folder);
    const done = await client.post(`vault/uploads/${init.body.upload_id}/complete`, body);
    expect(done).toMatchObject({ status: 200, body: { file_id: init.body.upload_id } });
    const [row] = await listAll(client, folder);
    expect(row).toMatchObject({
      pk: init.body.upload_id,
      file_name: body.file_name_ciphertext,
      file_size: 1000,
      file_type: 'document',
      encrypted_file_key: body.encrypted_file_key,
    });
    expect((await client.get('account/profile')).body.used_storage_size).toBe(1000);
    expect(
      (await control.call('GET', `objects/vault/${init.body.upload_id}`)).bytes.equals(bytes),
    ).toBe(true);
  });

  const badInits: [string, Record<string, unknown>, number][] = [
    ['a size below one sealed empty chunk', { file_size: 27, parent_folder_id: '' }, 400],
    ['a size that is not an integer', { file_size: 10.5, parent_folder_id: '' }, 400],
    ['no parent', { file_size: 100 }, 400],
    ['the root as "/"', { file_size: 100, parent_folder_id: '/' }, 400],
    [
      'an unknown parent',
      { file_size: 100, parent_folder_id: '9f4e4b4b-6666-4666-8666-666666666666' },
      404,
    ],
  ];
  it.each(badInits)('refuses an init with %s', async (_name, body, status) => {
    expect((await client.post('vault/uploads', body)).status).toBe(status);
  });

  it('answers 507 quota_exceeded when the file does not fit', async () => {
    const email = (await client.get('account/profile')).body.email;
    await control.call('PATCH', `accounts/${encodeURIComponent(email)}`, { max_storage_size: 500 });
    const answer = await client.post('vault/uploads', { file_size: 501, parent_folder_id: '' });
    expect(answer).toMatchObject({
      status: 507,
      body: { error: { code: 'quota_exceeded', message: 'Storage limit reached.' } },
    });
    expect(
      (await client.post('vault/uploads', { file_size: 500, parent_folder_id: '' })).status,
    ).toBe(200);
  });

  const badCompletes: [
    string,
    (init: UploadInit) => Promise<[string, Record<string, unknown>]>,
    number,
    RegExp,
  ][] = [
    [
      'a wrong temp_key',
      async (i) => [i.upload_id, { ...completeBody(i, 100), temp_key: 'ab'.repeat(32) }],
      403,
      /temp_key/,
    ],
    [
      'another upload id in the body',
      async (i) => [i.upload_id, { ...completeBody(i, 100), upload_id: 'other' }],
      400,
      /upload_id/,
    ],
    [
      'an unknown upload',
      async (i) => [
        'a0a0a0a0-7777-4777-8777-777777777777',
        { ...completeBody(i, 100), upload_id: 'a0a0a0a0-7777-4777-8777-777777777777' },
      ],
      404,
      /not found/,
    ],
    [
      'a size other than announced',
      async (i) => [i.upload_id, completeBody(i, 101)],
      400,
      /file_size/,
    ],
    [
      'no key fields',
      async (i) => [
        i.upload_id,
        { ...completeBody(i, 100), encrypted_file_key: '', encrypted_file_key_salt: '' },
      ],
      400,
      /encrypted_file_key/,
    ],
    [
      'another parent than at init',
      async (i) => [i.upload_id, completeBody(i, 100, await makeFolder(client))],
      400,
      /parent_folder_id/,
    ],
    [
      'no parent',
      async (i) => [i.upload_id, { ...completeBody(i, 100), parent_folder_id: undefined }],
      400,
      /parent_folder_id/,
    ],
    [
      'the root as "/"',
      async (i) => [i.upload_id, { ...completeBody(i, 100), parent_folder_id: '/' }],
      400,
      /parent_folder_id/,
    ],
    [
      'a plain name',
      async (i) => [i.upload_id, { ...completeBody(i, 100), file_name_ciphertext: 'report.pdf' }],
      400,
      /file_name_ciphertext/,
    ],
    [
      'a sealed name too short to hold IV and tag',
      async (i) => [
        i.upload_id,
        { ...completeBody(i, 100), file_name_ciphertext: randomBytes(27).toString('base64') },
      ],
      400,
      /file_name_ciphertext/,
    ],
    [
      'an upper-case item key',
      async (i) => [i.upload_id, { ...completeBody(i, 100), encrypted_file_key: 'AB'.repeat(48) }],
      400,
      /encrypted_file_key'/,
    ],
    [
      'an upper-case item key salt',
      async (i) => [
        i.upload_id,
        { ...completeBody(i, 100), encrypted_file_key_salt: 'AB'.repeat(12) },
      ],
      400,
      /encrypted_file_key_salt/,
    ],
    [
      'a kind word that is not one of the kinds',
      async (i) => [i.upload_id, { ...completeBody(i, 100), file_type: 'text/plain' }],
      400,
      /file_type/,
    ],
  ];
  it.each(badCompletes)(
    'refuses a complete with %s and keeps the upload open',
    async (_name, make, status, message) => {
      const init = (await client.post('vault/uploads', { file_size: 100, parent_folder_id: '' }))
        .body;
      await putWhole(init.presigned_url, randomBytes(100));
      const [id, body] = await make(init);
      const answer = await client.post(`vault/uploads/${id}/complete`, body);
      expect(answer.status).toBe(status);
      expect(JSON.stringify(answer.body.error)).toMatch(message);
      expect(
        (await client.post(`vault/uploads/${init.upload_id}/complete`, completeBody(init, 100)))
          .status,
      ).toBe(200);
    },
  );

  it('refuses a complete before anything was stored, and one whose object is shorter than announced', async () => {
    const init = (await client.post('vault/uploads', { file_size: 100, parent_folder_id: '' }))
      .body;
    const early = await client.post(
      `vault/uploads/${init.upload_id}/complete`,
      completeBody(init, 100),
    );
    expect(early.status).toBe(400);
    expect(early.body.error).toMatch(/Nothing was uploaded/);
    await putWhole(init.presigned_url, randomBytes(99));
    const short = await client.post(
      `vault/uploads/${init.upload_id}/complete`,
      completeBody(init, 100),
    );
    expect(short.status).toBe(400);
    expect(short.body.error).toMatch(/99 bytes/);
  });

  it('refuses a PUT larger than announced (413), a second complete (409), and PUTs after completion', async () => {
    const init = (await client.post('vault/uploads', { file_size: 100, parent_folder_id: '' }))
      .body;
    expect((await putWhole(init.presigned_url, randomBytes(101))).status).toBe(413);
    expect((await putWhole(init.presigned_url, randomBytes(100))).status).toBe(200);
    expect(
      (await client.post(`vault/uploads/${init.upload_id}/complete`, completeBody(init, 100)))
        .status,
    ).toBe(200);
    expect(
      (await client.post(`vault/uploads/${init.upload_id}/complete`, completeBody(init, 100)))
        .status,
    ).toBe(409);
    expect((await putWhole(init.presigned_url, randomBytes(100))).status).toBe(404);
  });
});

describe('multipart upload', () => {
  // The smallest multipart file is 16 MiB sealed: here one full part and one of 6 MiB and 28 bytes.
  const lastSize = 6 * 1024 * 1024 + 28;
  const twoPartSize = chunk + lastSize;

  async function init(size = twoPartSize, parts = 2) {
    const answer = await client.post('vault/uploads/multipart/init', {
      file_size: size,
      parent_folder_id: '',
      part_count: parts,
    });
    expect(answer.status).toBe(200);
    return answer.body as {
      upload_id: string;
      temp_key: string;
      parts: { part_number: number; url: string }[];
    };
  }

  function partBytes(size: number, count: number) {
    return Array.from({ length: count }, (_, i) =>
      randomBytes(i < count - 1 ? chunk : size - (count - 1) * chunk),
    );
  }

  async function putAll(upload: Awaited<ReturnType<typeof init>>, bytes: Buffer[]) {
    const etags: string[] = [];
    // Parts arrive in any order.
    for (const part of [...upload.parts].reverse()) {
      const answer = await put(part.url, bytes[part.part_number - 1]!);
      expect(answer.status).toBe(200);
      etags[part.part_number - 1] = answer.headers.get('etag')!;
    }
    return etags;
  }

  function complete(upload: Awaited<ReturnType<typeof init>>, parts: unknown, size = twoPartSize) {
    return client.post('vault/uploads/multipart/complete', {
      ...completeBody(upload, size),
      parts,
    });
  }

  const stripped = (etags: string[]) =>
    etags.map((e, i) => ({ part_number: i + 1, etag: e.replaceAll('"', '') }));

  it('joins the parts in order into one file whose id is the upload id', async () => {
    const upload = await init();
    expect(upload.parts.map((p) => p.part_number)).toEqual([1, 2]);
    const bytes = partBytes(twoPartSize, 2);
    const etags = await putAll(upload, bytes);
    const listed = await client.get(
      `vault/uploads/multipart/parts?upload_id=${upload.upload_id}&temp_key=${upload.temp_key}`,
    );
    expect(listed.body.parts).toEqual([
      { part_number: 1, etag: etags[0], size: chunk },
      { part_number: 2, etag: etags[1], size: lastSize },
    ]);
    const done = await complete(upload, stripped(etags));
    expect(done).toMatchObject({ status: 200, body: { file_id: upload.upload_id } });
    const download = await client.get(`vault/files/${upload.upload_id}/download`);
    const object = await send('GET', download.body.url);
    expect(object.bytes.equals(Buffer.concat(bytes))).toBe(true);
    expect((await client.get('account/profile')).body.used_storage_size).toBe(twoPartSize);
  });

  const counts: [string, number, number, number][] = [
    ['two parts at exactly 16 MiB sealed', 16777216, 2, 200],
    ['a sealed size one byte below 16 MiB', 16777215, 2, 400],
    ['one part of one chunk', chunk, 1, 400],
    ['one part count too many for the plain size', 2 * chunk, 3, 400],
    ['a last part that holds only its IV and tag', 2 * chunk + 28, 3, 400],
    ['one part count too few for the plain size', 3 * chunk, 2, 400],
    ['no parts', 16777216, 0, 400],
  ];
  it.each(counts)('init with %s answers %i', async (_name, size, parts, status) => {
    const answer = await client.post('vault/uploads/multipart/init', {
      file_size: size,
      parent_folder_id: '',
      part_count: parts,
    });
    expect(answer.status).toBe(status);
  });

  const badParts: [string, (etags: string[]) => unknown, RegExp][] = [
    [
      'a wrong ETag',
      (e) => [...stripped(e).slice(0, 1), { part_number: 2, etag: '0'.repeat(32) }],
      /ETag of part 2/,
    ],
    ['a missing part', (e) => stripped(e).slice(0, 1), /lists 1 parts/],
    ['parts out of order', (e) => stripped(e).reverse(), /ascending order/],
    [
      'an entry without an etag',
      (e) => [stripped(e)[0], { part_number: 2 }],
      /'parts\[1\]\.etag' is missing/,
    ],
    [
      'the ETags still in their quotes',
      (e) => e.map((etag, i) => ({ part_number: i + 1, etag })),
      /'parts\[0\]\.etag' must be sent without its double quotes/,
    ],
    ['no list', () => 'all', /must be a list/],
  ];
  it.each(badParts)(
    'refuses a complete with %s and keeps the parts for a correct one',
    async (_name, parts, message) => {
      const upload = await init();
      const etags = await putAll(upload, partBytes(twoPartSize, 2));
      const answer = await complete(upload, parts(etags));
      expect(answer.status).toBe(400);
      expect(answer.body.error).toMatch(message);
      expect((await complete(upload, stripped(etags))).status).toBe(200);
    },
  );

  const badBodies: [string, Record<string, unknown>, RegExp][] = [
    ['a plain name', { file_name_ciphertext: 'movie.mkv' }, /file_name_ciphertext/],
    ['the root as "/"', { parent_folder_id: '/' }, /parent_folder_id/],
    ['no parent', { parent_folder_id: undefined }, /parent_folder_id/],
    ['a kind word that is not one of the kinds', { file_type: 'movie' }, /file_type/],
  ];
  it.each(badBodies)('refuses a complete with %s', async (_name, override, message) => {
    const upload = await init();
    const etags = await putAll(upload, partBytes(twoPartSize, 2));
    const answer = await client.post('vault/uploads/multipart/complete', {
      ...completeBody(upload, twoPartSize),
      parts: stripped(etags),
      ...override,
    });
    expect(answer.status).toBe(400);
    expect(answer.body.error).toMatch(message);
  });

  it('refuses a complete when a part was not stored, or has the wrong size', async () => {
    const upload = await init();
    const bytes = partBytes(twoPartSize, 2);
    const first = await put(upload.parts[0]!.url, bytes[0]!);
    const missing = await complete(upload, stripped([first.headers.get('etag')!, 'x']));
    expect(missing.body.error).toMatch(/Part 2 was not uploaded/);
    const short = await put(upload.parts[1]!.url, bytes[1]!.subarray(0, 10));
    const wrongSize = await complete(
      upload,
      stripped([first.headers.get('etag')!, short.headers.get('etag')!]),
    );
    expect(wrongSize.body.error).toMatch(new RegExp(`Part 2 has 10 bytes; expected ${lastSize}`));
    expect((await put(upload.parts[1]!.url, randomBytes(lastSize + 1))).status).toBe(413);
  });

  it('refreshes part URLs while open and answers 410 once the upload is gone', async () => {
    const upload = await init();
    const refresh = (extra: Record<string, unknown> = {}) =>
      client.post('vault/uploads/multipart/refresh-urls', {
        upload_id: upload.upload_id,
        temp_key: upload.temp_key,
        part_numbers: [2],
        ...extra,
      });
    const fresh = await refresh();
    expect(fresh.status).toBe(200);
    expect(fresh.body.parts).toEqual([
      { part_number: 2, url: expect.stringContaining(`/uploads/${upload.upload_id}/parts/2?`) },
    ]);
    expect((await put(fresh.body.parts[0].url, randomBytes(lastSize))).status).toBe(200);
    expect((await refresh({ part_numbers: [3] })).status).toBe(400);
    expect((await refresh({ temp_key: 'ab'.repeat(32) })).status).toBe(403);
    const abort = await client.post('vault/uploads/multipart/abort', {
      upload_id: upload.upload_id,
      temp_key: upload.temp_key,
    });
    expect(abort.status).toBe(200);
    expect((await refresh()).status).toBe(410);
    expect((await put(fresh.body.parts[0].url, randomBytes(lastSize))).status).toBe(404);
    const parts = await client.get(
      `vault/uploads/multipart/parts?upload_id=${upload.upload_id}&temp_key=${upload.temp_key}`,
    );
    expect(parts.status).toBe(410);
  });

  const goneCases: [string, () => Promise<{ upload_id: string; temp_key: string }>][] = [
    [
      'an unknown upload',
      async () => ({
        upload_id: 'b1b1b1b1-8888-4888-8888-888888888888',
        temp_key: 'ab'.repeat(32),
      }),
    ],
    [
      'a completed upload',
      async () => {
        const upload = await init();
        const etags = await putAll(upload, partBytes(twoPartSize, 2));
        expect((await complete(upload, stripped(etags))).status).toBe(200);
        return upload;
      },
    ],
    [
      'an expired upload',
      async () => {
        await control.call('PATCH', 'settings', { uploadTtlSeconds: 0 });
        return init();
      },
    ],
  ];
  it.each(goneCases)('answers 410 to refresh-urls for %s', async (_name, make) => {
    const upload = await make();
    const answer = await client.post('vault/uploads/multipart/refresh-urls', {
      ...upload,
      part_numbers: [1],
    });
    expect(answer.status).toBe(410);
  });
});
