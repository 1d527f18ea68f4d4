// Contract of vault/files and vault/search: rename and move, soft and hard delete, restore,
// download metadata, filter search.
import { describe, expect, it } from 'vitest';
import {
  ApiClient,
  client,
  control,
  listAll,
  makeFolder,
  sealedName,
  send,
  service,
  signUp,
  uploadFile,
  useTestService,
} from './harness.ts';

useTestService({ signedIn: true });

describe('PATCH vault/files/{id}', () => {
  it('renames with a new sealed name and keeps the folder', async () => {
    const folder = await makeFolder(client);
    const file = await uploadFile(client, folder);
    const name = sealedName();
    const answer = await client.patch(`vault/files/${file}`, { file_name_ciphertext: name });
    expect(answer.status).toBe(200);
    expect(answer.body).toMatchObject({ pk: file, file_name: name, folder_id: folder });
  });

  it('moves into a folder and back to the root with the empty text', async () => {
    const folder = await makeFolder(client);
    const file = await uploadFile(client);
    expect(
      (await client.patch(`vault/files/${file}`, { parent_folder_id: folder })).body.folder_id,
    ).toBe(folder);
    expect((await listAll(client, folder)).map((r) => r.pk)).toEqual([file]);
    expect(
      (await client.patch(`vault/files/${file}`, { parent_folder_id: '' })).body.folder_id,
    ).toBe('/');
    expect((await listAll(client, '/')).map((r) => r.pk)).toEqual([folder, file]);
  });

  it('refuses to move a folder into itself or below itself', async () => {
    const outer = await makeFolder(client);
    const inner = await makeFolder(client, outer);
    for (const target of [outer, inner]) {
      const answer = await client.patch(`vault/files/${outer}`, { parent_folder_id: target });
      expect(answer.status).toBe(400);
      expect(answer.body.error).toMatch(/into itself/);
    }
    expect((await listAll(client, '/')).map((r) => r.pk)).toEqual([outer]);
  });

  const bad: [string, () => Promise<[string, unknown]>, number][] = [
    [
      'an unknown item',
      async () => ['6c1b1e1e-2222-4222-8222-222222222222', { file_name_ciphertext: 'x' }],
      404,
    ],
    ['nothing to change', async () => [await uploadFile(client), {}], 400],
    ['an empty name', async () => [await uploadFile(client), { file_name_ciphertext: '' }], 400],
    [
      'an unknown destination',
      async () => [
        await uploadFile(client),
        { parent_folder_id: '6c1b1e1e-3333-4333-8333-333333333333' },
      ],
      404,
    ],
    [
      'a file as destination',
      async () => [await uploadFile(client), { parent_folder_id: await uploadFile(client) }],
      404,
    ],
    ['a body that is not an object', async () => [await uploadFile(client), ['x']], 400],
    [
      'the root as "/"',
      async () => [await uploadFile(client, await makeFolder(client)), { parent_folder_id: '/' }],
      400,
    ],
    [
      'a plain name for an item with a key',
      async () => [await uploadFile(client), { file_name_ciphertext: 'notes.txt' }],
      400,
    ],
  ];
  it.each(bad)('refuses %s', async (_name, make, status) => {
    const [id, body] = await make();
    const answer = await client.patch(`vault/files/${id}`, body);
    expect(answer.status).toBe(status);
    expect(typeof answer.body.error).toBe('string');
  });

  it('renames a folder without key fields to a plain name', async () => {
    const plain = { parent_folder_id: '', encrypted_file_key: '', encrypted_file_key_salt: '' };
    const folder = (
      await client.post('vault/folders', { file_name_ciphertext: 'Device', ...plain })
    ).body.file_id;
    const answer = await client.patch(`vault/files/${folder}`, { file_name_ciphertext: 'Laptop' });
    expect(answer).toMatchObject({ status: 200, body: { file_name: 'Laptop' } });
  });
});

describe('POST vault/files/delete and restore', () => {
  it('soft-deletes into the bin and restores to the folder it came from', async () => {
    const folder = await makeFolder(client);
    const file = await uploadFile(client, folder);
    expect(
      (await client.post('vault/files/delete', { file_ids: [file], mode: 'soft' })).status,
    ).toBe(200);
    expect(await listAll(client, folder)).toEqual([]);
    expect((await listAll(client, 'trash')).map((r) => r.pk)).toEqual([file]);
    const restored = await client.post('vault/files/restore', { file_ids: [file] });
    expect(restored.status).toBe(200);
    expect((await listAll(client, folder)).map((r) => r.pk)).toEqual([file]);
    expect(await listAll(client, 'trash')).toEqual([]);
  });

  it('restores into the root when the original folder is gone or in the bin', async () => {
    const folder = await makeFolder(client);
    const a = await uploadFile(client, folder);
    const b = await uploadFile(client, folder);
    await client.post('vault/files/delete', { file_ids: [a, b], mode: 'soft' });
    await client.post('vault/files/delete', { file_ids: [folder], mode: 'soft' });
    await client.post('vault/files/restore', { file_ids: [a] });
    expect((await listAll(client, '/')).map((r) => r.pk)).toEqual([a]);
    await client.post('vault/files/delete', { file_ids: [folder], mode: 'hard' });
    await client.post('vault/files/restore', { file_ids: [b] });
    expect((await listAll(client, '/')).map((r) => r.pk)).toEqual([a, b]);
  });

  it('hard-deletes a folder with everything inside, its stored bytes and its share of the storage', async () => {
    const folder = await makeFolder(client);
    const inner = await makeFolder(client, folder);
    const file = await uploadFile(client, inner, Buffer.alloc(500, 1));
    expect((await client.get('account/profile')).body.used_storage_size).toBe(500);
    const answer = await client.post('vault/files/delete', { file_ids: [folder], mode: 'hard' });
    expect(answer.status).toBe(200);
    expect((await client.get(`vault/folders/${inner}`)).status).toBe(404);
    expect((await client.get(`vault/files/${file}/download`)).status).toBe(404);
    expect((await control.call('GET', `objects/vault/${file}`)).status).toBe(404);
    expect((await client.get('account/profile')).body.used_storage_size).toBe(0);
  });

  it('changes nothing when one of the ids is unknown', async () => {
    const file = await uploadFile(client);
    const answer = await client.post('vault/files/delete', {
      file_ids: [file, '7d2c2f2f-4444-4444-8444-444444444444'],
      mode: 'soft',
    });
    expect(answer.status).toBe(404);
    expect((await listAll(client, '/')).map((r) => r.pk)).toEqual([file]);
  });

  const badDeletes: [string, unknown][] = [
    ['no ids', { file_ids: [], mode: 'soft' }],
    ['ids that are not texts', { file_ids: [1], mode: 'soft' }],
    ['an unknown mode', { file_ids: ['x'], mode: 'shred' }],
    ['no mode', { file_ids: ['x'] }],
  ];
  it.each(badDeletes)('refuses a delete with %s', async (_name, body) => {
    expect((await client.post('vault/files/delete', body)).status).toBe(400);
  });

  it('refuses to restore an item that is not in the bin', async () => {
    const file = await uploadFile(client);
    const answer = await client.post('vault/files/restore', { file_ids: [file] });
    expect(answer.status).toBe(400);
    expect(answer.body.error).toMatch(/not in the bin/);
  });
});

describe('GET vault/files/{id}/download', () => {
  it('answers a presigned URL that gives the stored bytes, and the sealed name and key fields', async () => {
    const bytes = Buffer.from('sealed bytes, as the client would send them');
    const file = await uploadFile(client, '', bytes);
    const answer = await client.get(`vault/files/${encodeURIComponent(file)}/download`);
    expect(answer.status).toBe(200);
    expect(answer.body.encrypted_file_key).toMatch(/^[0-9a-f]{96}$/);
    expect(answer.body.encrypted_file_key_salt).toMatch(/^[0-9a-f]{24}$/);
    expect(typeof answer.body.file_name_ciphertext).toBe('string');
    const object = await send('GET', answer.body.url);
    expect(object.status).toBe(200);
    expect(object.bytes.equals(bytes)).toBe(true);
  });

  it('answers 400 for a folder and 404 for an unknown or foreign file', async () => {
    const folder = await makeFolder(client);
    expect((await client.get(`vault/files/${folder}/download`)).status).toBe(400);
    expect(
      (await client.get('vault/files/8e3d3a3a-5555-4555-8555-555555555555/download')).status,
    ).toBe(404);
    const stranger = new ApiClient(service);
    await signUp(stranger, control);
    const theirs = await uploadFile(stranger);
    expect((await client.get(`vault/files/${theirs}/download`)).status).toBe(404);
  });
});

describe('GET vault/search', () => {
  it('filters by kind word (the document family covers pdf) and by dates', async () => {
    const photo = await uploadFile(client, '', undefined, 'photo');
    const pdf = await uploadFile(client, '', undefined, 'pdf');
    const doc = await uploadFile(client, '', undefined, 'document');
    const folder = await makeFolder(client);
    const ids = async (query: string) => {
      const answer = await client.get(`vault/search?${query}`);
      expect(answer.status).toBe(200);
      return (answer.body.files as { pk: string }[]).map((r) => r.pk).sort();
    };
    expect(await ids('type=photo')).toEqual([photo]);
    expect(await ids('type=document')).toEqual([pdf, doc].sort());
    expect(await ids('type=folder')).toEqual([folder]);
    expect(await ids('type=video')).toEqual([]);
    const hourAgo = new Date(Date.now() - 3600_000).toISOString();
    const inAnHour = new Date(Date.now() + 3600_000).toISOString();
    expect(await ids(`type=photo&created_after=${hourAgo}&created_before=${inAnHour}`)).toEqual([
      photo,
    ]);
    expect(await ids(`type=photo&created_after=${inAnHour}`)).toEqual([]);
    expect(await ids(`type=photo&created_before=${hourAgo}`)).toEqual([]);
    expect(await ids(`type=photo&modified_after=${inAnHour}`)).toEqual([]);
  });

  it('never sends a name to search for, so it answers rows of every name; a bad date is 400', async () => {
    const answer = await client.get('vault/search?created_after=yesterday');
    expect(answer.status).toBe(400);
    expect(answer.body.error).toMatch(/created_after/);
  });

  it('shows binned items with folder_id "trash"', async () => {
    const file = await uploadFile(client, '', undefined, 'photo');
    await client.post('vault/files/delete', { file_ids: [file], mode: 'soft' });
    const rows = (await client.get('vault/search?type=photo')).body.files;
    expect(rows).toEqual([expect.objectContaining({ pk: file, folder_id: 'trash' })]);
  });
});
