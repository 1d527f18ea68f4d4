// Every spelling the service may answer in: the three answer forms (pinned with the control
// setting answerForm), and the form each account gets from its address when nothing is pinned.
import { randomBytes } from 'node:crypto';
import { describe, expect, it } from 'vitest';
import { answerFormNames, formForEmail, type AnswerFormName } from '../src/api/forms.ts';
import {
  ApiClient,
  control,
  itemKey,
  makeFolder,
  newAccount,
  sealedName,
  send,
  service,
  signIn,
  signUp,
  uploadFile,
  useTestService,
} from './harness.ts';

useTestService();

interface Expected {
  login: { id: string; nsec: string; wrap: string; wrapSalt: string };
  retryAfter: number | undefined;
  completeHasFileId: boolean;
  root: string;
  deleted: [unknown, unknown];
  part: { number: string; url: string; etag: string; size: string };
  download: { key: string; salt: string; name: string };
  error: (message: string) => unknown;
}

const expected: Record<AnswerFormName, Expected> = {
  snake: {
    login: {
      id: 'user_id',
      nsec: 'encrypted_nsec',
      wrap: 'encrypted_efk_hex',
      wrapSalt: 'salt_hex_efk',
    },
    retryAfter: 120,
    completeHasFileId: true,
    root: '/',
    deleted: [true, false],
    part: { number: 'part_number', url: 'url', etag: 'etag', size: 'size' },
    download: {
      key: 'encrypted_file_key',
      salt: 'encrypted_file_key_salt',
      name: 'file_name_ciphertext',
    },
    error: (message) => message,
  },
  camel: {
    login: {
      id: 'userId',
      nsec: 'encryptedNsec',
      wrap: 'encrypted_efk_hex',
      wrapSalt: 'salt_hex_efk',
    },
    retryAfter: 300,
    completeHasFileId: false,
    root: '',
    deleted: [1, 0],
    part: { number: 'partNumber', url: 'presignedUrl', etag: 'ETag', size: 'Size' },
    download: { key: 'encryptedFileKey', salt: 'encryptedFileKeySalt', name: 'Filename' },
    error: (message) => ({ message }),
  },
  'older-wrap': {
    login: {
      id: 'user_id',
      nsec: 'encryptedNsec',
      wrap: 'fileEncryptionKeyHash',
      wrapSalt: 'encryptionSalt',
    },
    retryAfter: undefined,
    completeHasFileId: true,
    root: '',
    deleted: ['true', ''],
    part: { number: 'partNumber', url: 'url', etag: 'etag', size: 'Size' },
    download: { key: 'encryptedFileKey', salt: 'encrypted_file_key_salt', name: 'Filename' },
    error: (message) => message,
  },
};

const chunk = 10485760 + 28;
const lastSize = 6 * 1024 * 1024 + 28;

describe.each(answerFormNames)('the %s form', (form) => {
  const want = expected[form];
  const pin = () => control.call('PATCH', 'settings', { answerForm: form });

  async function signedIn(): Promise<ApiClient> {
    await pin();
    const client = new ApiClient(service);
    await signUp(client, control);
    return client;
  }

  it('spells the code request and the sign-in answer', async () => {
    await pin();
    const account = newAccount();
    const request = await new ApiClient(service).post('auth/otp/request', {
      email: account.email,
      scope: 'registration',
    });
    expect(request.status).toBe(200);
    expect(request.body.retryAfter).toBe(want.retryAfter);
    expect('retryAfter' in request.body).toBe(want.retryAfter !== undefined);

    await signUp(new ApiClient(service), control, account);
    const client = new ApiClient(service);
    const login = await signIn(client, control, account);
    expect(login.status).toBe(200);
    const { id, nsec, wrap, wrapSalt } = want.login;
    expect(Object.keys(login.body).sort()).toEqual(
      ['email', 'npub', id, nsec, wrap, wrapSalt].sort(),
    );
    expect(login.body).toMatchObject({
      [id]: (await client.get('account/profile')).body.user_id,
      [nsec]: account.fields.encrypted_nsec,
      [wrap]: account.fields.encrypted_efk_hex,
      [wrapSalt]: account.fields.salt_hex_efk,
    });
  });

  it('spells root rows, bin rows and the complete answer of a single upload', async () => {
    const client = await signedIn();
    const folder = await makeFolder(client);
    const init = (await client.post('vault/uploads', { file_size: 100, parent_folder_id: '' }))
      .body;
    await send('PUT', init.presigned_url, {
      body: randomBytes(100),
      headers: { 'Content-Type': 'application/octet-stream' },
    });
    const done = await client.post(`vault/uploads/${init.upload_id}/complete`, {
      upload_id: init.upload_id,
      temp_key: init.temp_key,
      file_name_ciphertext: sealedName(),
      file_size: 100,
      file_type: 'document',
      parent_folder_id: '',
      ...itemKey(),
    });
    expect(done.status).toBe(200);
    expect(done.body.file_id).toBe(want.completeHasFileId ? init.upload_id : undefined);

    const root = (await client.get('vault/folders/%2F?limit=100')).body.files;
    expect(root.map((r: Record<string, unknown>) => [r.pk, r.folder_id, r.deleted])).toEqual([
      [folder, want.root, want.deleted[1]],
      [init.upload_id, want.root, want.deleted[1]],
    ]);
    await client.post('vault/files/delete', { file_ids: [init.upload_id], mode: 'soft' });
    const bin = (await client.get('vault/folders/trash')).body.files;
    expect(
      bin.map((r: Record<string, unknown>) => [r.folder_id, r.deleted, r.original_folder_id]),
    ).toEqual([['trash', want.deleted[0], want.root]]);
  });

  it('spells the download answer', async () => {
    const client = await signedIn();
    const file = await uploadFile(client, await makeFolder(client));
    const row = (await client.get('vault/search')).body.files.find(
      (r: Record<string, unknown>) => r.pk === file,
    );
    const download = await client.get(`vault/files/${file}/download`);
    expect(download.status).toBe(200);
    const { key, salt, name } = want.download;
    expect(Object.keys(download.body).sort()).toEqual(
      ['file_size', 'file_type', 'url', key, salt, name].sort(),
    );
    expect(download.body).toMatchObject({
      [key]: row.encrypted_file_key,
      [salt]: row.encrypted_file_key_salt,
      [name]: row.file_name,
    });
  });

  it('spells the part entries of every multipart answer and its complete answer', async () => {
    const client = await signedIn();
    const { number, url, etag, size } = want.part;
    const init = await client.post('vault/uploads/multipart/init', {
      file_size: chunk + lastSize,
      parent_folder_id: '',
      part_count: 2,
    });
    expect(init.status).toBe(200);
    expect(init.body.parts.map((p: Record<string, unknown>) => Object.keys(p).sort())).toEqual([
      [number, url].sort(),
      [number, url].sort(),
    ]);
    const etags: string[] = [];
    for (const part of init.body.parts) {
      const bytes = randomBytes(part[number] === 1 ? chunk : lastSize);
      etags.push((await send('PUT', part[url], { body: bytes })).headers.get('etag')!);
    }
    const ids = { upload_id: init.body.upload_id, temp_key: init.body.temp_key };
    const listed = await client.get(
      `vault/uploads/multipart/parts?upload_id=${ids.upload_id}&temp_key=${ids.temp_key}`,
    );
    expect(listed.body.parts).toEqual([
      { [number]: 1, [etag]: etags[0], [size]: chunk },
      { [number]: 2, [etag]: etags[1], [size]: lastSize },
    ]);
    const refreshed = await client.post('vault/uploads/multipart/refresh-urls', {
      ...ids,
      part_numbers: [2],
    });
    expect(refreshed.body.parts).toEqual([
      { [number]: 2, [url]: expect.stringContaining('/parts/2?') },
    ]);
    const done = await client.post('vault/uploads/multipart/complete', {
      ...ids,
      parts: etags.map((e, i) => ({ part_number: i + 1, etag: e.replaceAll('"', '') })),
      file_size: chunk + lastSize,
      file_name_ciphertext: sealedName(),
      file_type: 'video',
      parent_folder_id: '',
      ...itemKey(),
    });
    expect(done.status).toBe(200);
    expect(done.body.file_id).toBe(want.completeHasFileId ? ids.upload_id : undefined);
  });

  it('spells error answers; 401 and codes keep their own form', async () => {
    const client = await signedIn();
    const refused = await client.post('vault/folders', {
      file_name_ciphertext: 'x',
      parent_folder_id: '/',
      ...itemKey(),
    });
    expect(refused).toMatchObject({
      status: 400,
      body: {
        error: want.error("Field 'parent_folder_id' names the root as the empty text, not '/'"),
      },
    });
    const missing = await client.get('vault/files/6c1b1e1e-2222-4222-8222-222222222222/download');
    expect(missing.body).toEqual({ error: want.error('File not found') });
    const email = (await client.get('account/profile')).body.email;
    await control.call('PATCH', `accounts/${encodeURIComponent(email)}`, { max_storage_size: 0 });
    const full = await client.post('vault/uploads', { file_size: 100, parent_folder_id: '' });
    expect(full.body).toEqual({
      error: { code: 'quota_exceeded', message: 'Storage limit reached.' },
    });
    await client.post('auth/logout');
    expect((await client.get('account/profile')).body).toEqual({ error: 'Session expired' });
  });
});

describe('forms by account', () => {
  /** An address that gets the given form when nothing is pinned. */
  function addressWithForm(form: AnswerFormName): string {
    for (let i = 0; ; i++) {
      const email = `by-account-${i}@example.test`;
      if (formForEmail(service.state, email).name === form) return email;
    }
  }

  it.each(answerFormNames)(
    'gives an account of the %s form its spellings, signed in or not',
    async (form) => {
      await control.call('PATCH', 'settings', { answerForm: 'by-account' });
      const account = newAccount(addressWithForm(form));
      const request = await new ApiClient(service).post('auth/otp/request', {
        email: account.email,
        scope: 'registration',
      });
      expect(request.body.retryAfter).toBe(expected[form].retryAfter);
      const client = new ApiClient(service);
      await signUp(client, control, account);
      const login = await signIn(new ApiClient(service), control, account);
      expect(login.body[expected[form].login.wrap]).toBe(account.fields.encrypted_efk_hex);
      const folder = await makeFolder(client);
      const [row] = (await client.get('vault/folders/%2F')).body.files;
      expect(row).toMatchObject({ pk: folder, folder_id: expected[form].root });
    },
  );

  it('spreads the forms over addresses', async () => {
    await control.call('PATCH', 'settings', { answerForm: 'by-account' });
    const seen = new Set<string>();
    for (let i = 0; i < 60; i++)
      seen.add(formForEmail(service.state, `spread-${i}@example.test`).name);
    expect([...seen].sort()).toEqual([...answerFormNames].sort());
  });

  it('refuses an unknown form in the setting', async () => {
    const answer = await control.call('PATCH', 'settings', { answerForm: 'kebab' });
    expect(answer.status).toBe(400);
    expect(answer.body.error).toMatch(/answerForm.*by-account, snake, camel, older-wrap/);
  });
});
