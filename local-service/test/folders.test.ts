// Contract of vault/folders: creating folders (sealed or plain-named), listing the root ("%2F"),
// a folder and the bin ("trash") page by page with cursors.
import { describe, expect, it } from 'vitest';
import {
  ApiClient,
  client,
  control,
  itemKey,
  listAll,
  makeFolder,
  sealedName,
  service,
  signUp,
  uploadFile,
  useTestService,
} from './harness.ts';

useTestService({ signedIn: true });

describe('POST vault/folders', () => {
  it('creates a folder in the root and answers its id; the root listing shows it with folder_id "/"', async () => {
    const name = sealedName();
    const keys = itemKey();
    const answer = await client.post('vault/folders', {
      file_name_ciphertext: name,
      parent_folder_id: '',
      ...keys,
    });
    expect(answer.status).toBe(201);
    expect(answer.body.file_id).toMatch(
      /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/,
    );
    const page = await client.get('vault/folders/%2F?limit=100');
    expect(page.status).toBe(200);
    expect(page.body).toEqual({
      files: [
        expect.objectContaining({
          pk: answer.body.file_id,
          file_name: name,
          file_type: 'folder',
          folder_id: '/',
          deleted: false,
          original_folder_id: null,
          ...keys,
        }),
      ],
      next_cursor: null,
    });
  });

  it('creates a plain-named folder without key fields (the backup loop does so)', async () => {
    const answer = await client.post('vault/folders', {
      file_name_ciphertext: 'Automatic uploads',
      parent_folder_id: '',
      encrypted_file_key: '',
      encrypted_file_key_salt: '',
    });
    expect(answer.status).toBe(201);
    const [row] = await listAll(client, '/');
    expect(row).toMatchObject({
      file_name: 'Automatic uploads',
      encrypted_file_key: '',
      encrypted_file_key_salt: '',
    });
  });

  it('creates nested folders and lists each level on its own', async () => {
    const outer = await makeFolder(client);
    const inner = await makeFolder(client, outer);
    expect((await listAll(client, '/')).map((r) => r.pk)).toEqual([outer]);
    expect(await listAll(client, outer)).toEqual([
      expect.objectContaining({ pk: inner, folder_id: outer }),
    ]);
    expect(await listAll(client, inner)).toEqual([]);
  });

  const bad: [string, Record<string, unknown>, number, RegExp][] = [
    [
      'an unknown parent',
      { parent_folder_id: '5b0c1c9e-0000-4000-8000-000000000000' },
      404,
      /Parent folder not found/,
    ],
    ['an empty name', { file_name_ciphertext: '' }, 400, /file_name_ciphertext/],
    ['a missing parent', { parent_folder_id: undefined }, 400, /parent_folder_id/],
    ['only one key field', { encrypted_file_key: '' }, 400, /encrypted_file_key/],
    ['a short key', { encrypted_file_key: 'ab'.repeat(47) }, 400, /96 lower-case hex/],
    [
      'an upper-case key',
      { encrypted_file_key: 'AB'.repeat(48) },
      400,
      /'encrypted_file_key' must be 96 lower-case hex/,
    ],
    [
      'an upper-case key salt',
      { encrypted_file_key_salt: 'AB'.repeat(12) },
      400,
      /'encrypted_file_key_salt' must be 24 lower-case hex/,
    ],
    [
      'the root as "/"',
      { parent_folder_id: '/' },
      400,
      /'parent_folder_id' names the root as the empty text/,
    ],
    [
      'a plain name beside key fields',
      { file_name_ciphertext: 'Holiday' },
      400,
      /'file_name_ciphertext' must be a sealed text/,
    ],
  ];
  it.each(bad)('refuses %s', async (_name, override, status, message) => {
    const body: Record<string, unknown> = {
      file_name_ciphertext: sealedName(),
      parent_folder_id: '',
      ...itemKey(),
      ...override,
    };
    for (const k of Object.keys(body)) if (body[k] === undefined) delete body[k];
    const answer = await client.post('vault/folders', body);
    expect(answer.status).toBe(status);
    expect(answer.body.error).toMatch(message);
  });

  it("refuses a parent that is in the bin, and another account's folder", async () => {
    const binned = await makeFolder(client);
    await client.post('vault/files/delete', { file_ids: [binned], mode: 'soft' });
    expect(
      (
        await client.post('vault/folders', {
          file_name_ciphertext: 'x',
          parent_folder_id: binned,
          ...itemKey(),
        })
      ).status,
    ).toBe(404);
    const stranger = new ApiClient(service);
    await signUp(stranger, control);
    const theirs = await makeFolder(stranger);
    expect(
      (
        await client.post('vault/folders', {
          file_name_ciphertext: 'x',
          parent_folder_id: theirs,
          ...itemKey(),
        })
      ).status,
    ).toBe(404);
    expect((await client.get(`vault/folders/${theirs}`)).status).toBe(404);
  });
});

describe('GET vault/folders/{id}', () => {
  it('pages 250 rows in pages of 100 with cursors, in creation order, and ends with next_cursor null', async () => {
    const ids: string[] = [];
    for (let i = 0; i < 250; i++) ids.push(await makeFolder(client));
    const first = await client.get('vault/folders/%2F?limit=100');
    expect(first.body.files).toHaveLength(100);
    expect(typeof first.body.next_cursor).toBe('string');
    expect((await listAll(client, '/', 100)).map((r) => r.pk)).toEqual(ids);
  });

  it('answers next_cursor null for exactly a full page', async () => {
    for (let i = 0; i < 3; i++) await makeFolder(client);
    const page = await client.get('vault/folders/%2F?limit=3');
    expect(page.body.files).toHaveLength(3);
    expect(page.body.next_cursor).toBeNull();
  });

  const queries: [string, string, number][] = [
    ['a limit of 0', 'limit=0', 400],
    ['a limit that is not a number', 'limit=ten', 400],
    ['a limit above 1000', 'limit=1001', 400],
    ['a cursor it did not give', 'limit=10&cursor=abc', 400],
    ['no limit (defaults to 100)', '', 200],
  ];
  it.each(queries)('answers %s with %i', async (_name, query, status) => {
    const answer = await client.get(`vault/folders/%2F?${query}`);
    expect(answer.status).toBe(status);
  });

  const missing: [string, string][] = [
    ['an unknown folder', '0d6f5a4e-1111-4111-8111-111111111111'],
    ['a garbage identifier', 'not-a-folder'],
  ];
  it.each(missing)('answers 404 with an error for %s', async (_name, id) => {
    const answer = await client.get(`vault/folders/${id}?limit=100`);
    expect(answer.status).toBe(404);
    expect(answer.body.error).toBe('Folder not found');
  });

  it('answers 404 for a file id used as a folder', async () => {
    const file = await uploadFile(client);
    expect((await client.get(`vault/folders/${file}`)).status).toBe(404);
  });

  it('lists the bin under "trash" with folder_id "trash" and the folder each item came from', async () => {
    const folder = await makeFolder(client);
    const inside = await makeFolder(client, folder);
    const top = await makeFolder(client);
    await client.post('vault/files/delete', { file_ids: [inside, top], mode: 'soft' });
    const bin = await listAll(client, 'trash');
    expect(bin.map((r) => [r.pk, r.folder_id, r.original_folder_id, r.deleted])).toEqual([
      [inside, 'trash', folder, true],
      [top, 'trash', '/', true],
    ]);
    expect((await listAll(client, '/')).map((r) => r.pk)).toEqual([folder]);
    expect(await listAll(client, folder)).toEqual([]);
  });
});
