// Test harness: a real service on free loopback ports with an in-memory database, a small HTTP
// client with its own cookie jar, and builders of well-formed account material.
import { randomBytes } from 'node:crypto';
import { afterAll, beforeAll, beforeEach } from 'vitest';
import { startService, type RunningService } from '../src/service.ts';
import { defaultBrowserOrigin, shellPageOrigin, type ServiceOptions } from '../src/config.ts';
import { newAccount, type Account } from './account-material.ts';
import { startS3rver, type RunningS3 } from './s3rver.ts';

export const browserOrigin = defaultBrowserOrigin;
export { shellPageOrigin };
export { newAccount, type Account };

export const testGoogleClientId =
  '123456789012-0123456789abcdefghijklmnopqrstuv.apps.googleusercontent.com';

export function startTestService(extra: Partial<ServiceOptions> = {}): Promise<RunningService> {
  return startService({
    host: '127.0.0.1',
    apiPort: 0,
    bucketPort: 0,
    controlPort: 0,
    identityPort: 0,
    googleClientId: testGoogleClientId,
    dbPath: ':memory:',
    secret: randomBytes(32),
    pageOrigins: [shellPageOrigin, browserOrigin],
    logRequests: false,
    printMail: false,
    ...extra,
    relays: [
      { port: 0, path: '/' },
      { port: 0, path: '/' },
      { port: 0, path: '/nostr' },
    ],
    blobPorts: [0, 0, 0],
  });
}

/** What every request of the client carries. */
export const clientHeaders = { 'X-Client-Version': '0.5.0' } as const;

export interface Answer {
  status: number;
  headers: Headers;
  // The parsed JSON of whichever endpoint answered: the tests read the fields they assert on, and
  // a missing or misspelt field fails that assertion. Typing every answer would mirror the service.
  // eslint-disable-next-line @typescript-eslint/no-explicit-any
  body: any;
  bytes: Buffer;
}

/** What an upload's init answers and its complete repeats. */
export interface UploadInit {
  upload_id: string;
  temp_key: string;
}

/** One part of a multipart upload's init answer. */
export interface UploadPart {
  part_number: number;
  url: string;
}

export interface RequestOptions {
  json?: unknown;
  body?: string | Buffer;
  headers?: Record<string, string>;
}

export async function send(
  method: string,
  url: string,
  options: RequestOptions = {},
): Promise<Answer> {
  const headers: Record<string, string> = { ...options.headers };
  let body: string | Buffer | undefined = options.body;
  if (options.json !== undefined) {
    body = JSON.stringify(options.json);
    headers['Content-Type'] ??= 'application/json';
  }
  const res = await fetch(url, { method, headers, body, redirect: 'manual' });
  const bytes = Buffer.from(await res.arrayBuffer());
  let parsed: unknown = undefined;
  if ((res.headers.get('content-type') ?? '').startsWith('application/json'))
    parsed = JSON.parse(bytes.toString());
  return { status: res.status, headers: res.headers, body: parsed, bytes };
}

/** A client of the API with a cookie jar of its own (one "device"). */
export class ApiClient {
  cookie: string | undefined;

  constructor(readonly service: RunningService) {}

  async call(method: string, path: string, options: RequestOptions = {}): Promise<Answer> {
    const headers: Record<string, string> = { ...clientHeaders, ...options.headers };
    if (this.cookie) headers.Cookie = this.cookie;
    const answer = await send(method, `${this.service.apiBase}/${path}`, { ...options, headers });
    const setCookie = answer.headers.get('set-cookie');
    if (setCookie) {
      const pair = setCookie.split(';')[0]!;
      this.cookie = pair.endsWith('=') ? undefined : pair;
    }
    return answer;
  }

  get = (path: string, options?: RequestOptions) => this.call('GET', path, options);
  post = (path: string, json?: unknown, options?: RequestOptions) =>
    this.call('POST', path, { ...options, json });
  patch = (path: string, json?: unknown) => this.call('PATCH', path, { json });
}

/** The control port's client. */
export class Control {
  constructor(readonly service: RunningService) {}

  call(method: string, path: string, json?: unknown): Promise<Answer> {
    return send(method, `${this.service.controlOrigin}/${path}`, { json });
  }

  async lastCode(email: string): Promise<string> {
    const { body } = await this.call('GET', `outbox?to=${encodeURIComponent(email)}`);
    const last = body.messages.at(-1);
    if (!last) throw new Error(`no mail to ${email}`);
    return last.code;
  }
}

const hex = (bytes: number) => randomBytes(bytes).toString('hex');

/** Signs up through the API (code request, code from the outbox, register): the client is signed in. */
export async function signUp(
  client: ApiClient,
  control: Control,
  account = newAccount(),
): Promise<Account> {
  const request = await client.post('auth/otp/request', {
    email: account.email,
    scope: 'registration',
  });
  if (request.status !== 200)
    throw new Error(`otp request: ${request.status} ${JSON.stringify(request.body)}`);
  const otp_code = await control.lastCode(account.email);
  const reg = await client.post('auth/register', { ...account.fields, otp_code });
  if (reg.status !== 201) throw new Error(`register: ${reg.status} ${JSON.stringify(reg.body)}`);
  return account;
}

/** Password sign-in with the e-mail code. */
export async function signIn(
  client: ApiClient,
  control: Control,
  account: Account,
): Promise<Answer> {
  const first = await client.post('auth/login', {
    email: account.email,
    auth_key: account.authKey,
  });
  if (first.status !== 202) return first;
  const otp_code = await control.lastCode(account.email);
  return client.post('auth/login', { email: account.email, auth_key: account.authKey, otp_code });
}

export const sealedName = () => randomBytes(40).toString('base64');
export const itemKey = () => ({ encrypted_file_key: hex(48), encrypted_file_key_salt: hex(12) });

/** A folder made through the API; answers its id. */
export async function makeFolder(
  client: ApiClient,
  parent = '',
  name = sealedName(),
): Promise<string> {
  const answer = await client.post('vault/folders', {
    file_name_ciphertext: name,
    parent_folder_id: parent,
    ...itemKey(),
  });
  if (answer.status !== 201)
    throw new Error(`create folder: ${answer.status} ${JSON.stringify(answer.body)}`);
  return answer.body.file_id;
}

/** A file uploaded in one request (init, PUT, complete); answers its id. */
export async function uploadFile(
  client: ApiClient,
  parent = '',
  bytes: Buffer = randomBytes(100),
  fileType = 'document',
): Promise<string> {
  const init = await client.post('vault/uploads', {
    file_size: bytes.length,
    parent_folder_id: parent,
  });
  if (init.status !== 200)
    throw new Error(`upload init: ${init.status} ${JSON.stringify(init.body)}`);
  const put = await send('PUT', init.body.presigned_url, {
    body: bytes,
    headers: { 'Content-Type': 'application/octet-stream' },
  });
  if (put.status !== 200) throw new Error(`put: ${put.status} ${JSON.stringify(put.body)}`);
  const done = await client.post(`vault/uploads/${init.body.upload_id}/complete`, {
    upload_id: init.body.upload_id,
    temp_key: init.body.temp_key,
    file_name_ciphertext: sealedName(),
    file_size: bytes.length,
    file_type: fileType,
    parent_folder_id: parent,
    ...itemKey(),
  });
  if (done.status !== 200) throw new Error(`complete: ${done.status} ${JSON.stringify(done.body)}`);
  // Without a file_id in the answer the upload id is the file's id.
  return done.body.file_id ?? init.body.upload_id;
}

/** Every row of a folder listing, following the cursors. */
export async function listAll(
  client: ApiClient,
  folder: string,
  limit = 100,
): Promise<Record<string, unknown>[]> {
  const rows: Record<string, unknown>[] = [];
  let cursor: string | null = null;
  do {
    const query: string =
      `limit=${limit}` + (cursor ? `&cursor=${encodeURIComponent(cursor)}` : '');
    const page: Answer = await client.get(`vault/folders/${encodeURIComponent(folder)}?${query}`);
    if (page.status !== 200) throw new Error(`list: ${page.status} ${JSON.stringify(page.body)}`);
    rows.push(...page.body.files);
    cursor = page.body.next_cursor;
  } while (cursor);
  return rows;
}

// The running test's stand-in and, with `signedIn`, its fresh account and the client signed in
// with it. useTestService's hooks set them, so a test file imports them and reads them in its
// tests; before the hooks have run they are undefined.
export let service: RunningService;
export let control: Control;
export let client: ApiClient;
export let account: Account;

/**
 * One stand-in for the test file, emptied before every test; with `signedIn`, every test also
 * starts with a fresh account signed in on `client`; with `s3`, its files live on s3rver.
 */
export function useTestService(options: { signedIn?: boolean; s3?: boolean } = {}): void {
  let s3: RunningS3 | undefined;
  beforeAll(async () => {
    if (options.s3) s3 = await startS3rver();
    service = await startTestService(s3 ? { s3: s3.options } : {});
    control = new Control(service);
  });
  afterAll(async () => {
    await service.close();
    await s3?.close();
  });
  beforeEach(async () => {
    await control.call('POST', 'reset');
    // The contracts are written against one spelling of the answers; forms.test.ts covers the others.
    await control.call('PATCH', 'settings', { answerForm: 'snake' });
    if (!options.signedIn) return;
    client = new ApiClient(service);
    account = await signUp(client, control);
  });
}
