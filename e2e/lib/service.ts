// The local stand-in of the service for end-to-end tests: starts it as a child process on the
// local profile's ports (the ports the client is built to reach), with its files in its own
// database or on s3rver, stops it, and drives its control port (e-mail outbox, fault switches,
// request log, settings, accounts, reset).
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
// The control port's values, as the stand-in itself declares them.
import type { Fault, Target } from '../../local-service/src/instruments/faults.ts';
import type { Mail } from '../../local-service/src/instruments/outbox.ts';
import type { LoggedRequest } from '../../local-service/src/instruments/request-log.ts';
import type { AnswerFormName, AnswerFormSetting } from '../../local-service/src/api/forms.ts';
import type { BlobMode } from '../../local-service/src/chat/blob-server.ts';
import { until } from './wait.ts';

const repo = resolve(import.meta.dirname, '../..');
export const serviceDir = resolve(repo, 'local-service');

interface Profile {
  webOrigin: string;
  bucketOrigin: string;
  controlPort: number;
  googleAccountsOrigin: string;
  /** The chat's blob servers, in the order the client tries them. */
  blobServers: string[];
}

export const profile: Profile = JSON.parse(
  readFileSync(resolve(repo, 'native/config/profiles/local.json'), 'utf8'),
) as Profile;

/** Where the client reaches the stand-in under the local profile. */
export const serviceUrls = {
  apiBase: `${profile.webOrigin}/apiv2`,
  bucketOrigin: profile.bucketOrigin,
  control: `http://127.0.0.1:${profile.controlPort}`,
};

export interface StartOptions {
  /** SQLite file of the state; in memory by default, so every start is empty. */
  dbPath?: string;
  /** Browser-mode page origins allowed by CORS besides the shell's own (default http://127.0.0.1:4173). */
  pageOrigins?: string[];
  /** 64 hex digits to fix the service's signing secret; random by default. */
  secret?: string;
  /** Print the stand-in's request lines to this process's output. */
  verbose?: boolean;
  /** A web build the stand-in serves on its web origin (the page a share link opens). */
  webDist?: string;
  /** Which relays serve the chat: the stand-in's own (default) or @nostr-relay/core. */
  relays?: 'local' | 'nostr-relay-core';
  /** Stored files live on s3rver, an independent S3 implementation started beside the stand-in. */
  s3?: boolean;
}

export interface LocalService {
  control: ServiceControl;
  /** Ends the stand-in and waits until its ports are free. */
  stop(): Promise<void>;
}

async function healthy(control: ServiceControl): Promise<boolean> {
  try {
    return (await fetch(`${control.origin}/health`)).ok;
  } catch {
    return false;
  }
}

/** The bucket of the stand-in's files on s3rver; its object keys are "vault/{file id}". */
export const s3Bucket = 'quorvane';

interface S3Server {
  endpoint: string;
  stop(): Promise<void>;
}

/** s3rver in a process of its own, on a free loopback port, over a temporary folder. */
async function startS3rver(): Promise<S3Server> {
  const cli = resolve(serviceDir, 'node_modules/s3rver/bin/s3rver.js');
  if (!existsSync(cli)) throw new Error(`s3rver is not installed: run npm ci in ${serviceDir}`);
  const directory = mkdtempSync(join(tmpdir(), 'qvn-s3rver-'));
  const child = spawn(
    process.execPath,
    [cli, '-d', directory, '-a', '127.0.0.1', '-p', '0', '-s', '--no-vhost-buckets'],
    { stdio: ['ignore', 'pipe', 'pipe'] },
  );
  let output = '';
  child.stdout?.on('data', (d: Buffer) => (output += d.toString()));
  child.stderr?.on('data', (d: Buffer) => (output += d.toString()));
  const exited = new Promise<void>((r) => child.once('exit', () => r()));
  let gone = false;
  void exited.then(() => (gone = true));
  const stop = async () => {
    if (!gone) {
      child.kill('SIGTERM');
      const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
      await exited;
      clearTimeout(timer);
    }
    rmSync(directory, { recursive: true, force: true });
  };
  try {
    const port = await until(
      's3rver to listen',
      () => {
        if (gone) throw new Error(`s3rver exited before it listened: ${output.trim()}`);
        return (
          /listening on [\d.]+:(\d+)/.exec(output)?.[1] ?? { pending: output.trim() || 'no output' }
        );
      },
      { ms: 60_000 },
    );
    const endpoint = `http://127.0.0.1:${port}`;
    // The bucket is made through S3's own API, as an operator would.
    const made = await fetch(`${endpoint}/${s3Bucket}`, { method: 'PUT' });
    if (!made.ok) throw new Error(`s3rver: creating the bucket answered ${made.status}`);
    return { endpoint, stop };
  } catch (error) {
    await stop();
    throw error;
  }
}

export async function startLocalService(options: StartOptions = {}): Promise<LocalService> {
  const tsx = resolve(serviceDir, 'node_modules/tsx/dist/cli.mjs');
  if (!existsSync(tsx))
    throw new Error(`local-service is not installed: run npm ci in ${serviceDir}`);
  const control = new ServiceControl(serviceUrls.control);
  if (await healthy(control)) {
    throw new Error(
      `a local service already listens on ${control.origin}; stop it first (make run starts one)`,
    );
  }
  const env: NodeJS.ProcessEnv = {
    ...process.env,
    QVN_SERVICE_DB: options.dbPath ?? ':memory:',
    QVN_SERVICE_QUIET: options.verbose ? '0' : '1',
  };
  if (options.pageOrigins) env.QVN_PAGE_ORIGINS = options.pageOrigins.join(',');
  if (options.secret) env.QVN_SERVICE_SECRET = options.secret;
  if (options.webDist) env.QVN_SERVICE_WEB_DIST = options.webDist;
  if (options.relays) env.QVN_SERVICE_RELAYS = options.relays;
  const s3 = options.s3 ? await startS3rver() : undefined;
  if (s3) {
    Object.assign(env, {
      QVN_SERVICE_S3_ENDPOINT: s3.endpoint,
      QVN_SERVICE_S3_BUCKET: s3Bucket,
      // s3rver's one account.
      QVN_SERVICE_S3_ACCESS_KEY: 'S3RVER',
      QVN_SERVICE_S3_SECRET_KEY: 'S3RVER',
    });
  }
  const child: ChildProcess = spawn(process.execPath, [tsx, 'src/main.ts'], {
    cwd: serviceDir,
    env,
    stdio: ['ignore', options.verbose ? 'inherit' : 'ignore', 'pipe'],
  });
  let stderr = '';
  child.stderr?.on('data', (d: Buffer) => (stderr += d.toString()));
  const exited = new Promise<number | null>((r) => child.once('exit', (code) => r(code)));

  let gone = false;
  void exited.then(() => (gone = true));
  try {
    await until(
      `local-service to answer on ${control.origin}`,
      async () => {
        if (gone) throw new Error(`local-service exited before it was ready: ${stderr.trim()}`);
        return (await healthy(control)) || { pending: stderr.trim() || 'no answer' };
      },
      { ms: 60_000 },
    );
  } catch (error) {
    child.kill('SIGKILL');
    await s3?.stop();
    throw error;
  }

  return {
    control,
    async stop() {
      if (!gone) {
        child.kill('SIGTERM');
        const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
        await exited;
        clearTimeout(timer);
      }
      await s3?.stop();
    },
  };
}

export type { AnswerFormName, BlobMode, LoggedRequest, Mail };

export interface StoredItem {
  id: string;
  email: string;
  parent_id: string;
  is_folder: boolean;
  file_name: string;
  file_type: string;
  file_size: number;
  encrypted_file_key: string;
  encrypted_file_key_salt: string;
  deleted: boolean;
}

/** A switch of the control port; see local-service/README.md for the fields. `path` is under
 *  /apiv2 for the API ("vault/folders/*"), the object key for the bucket ("uploads/**"). */
export type FaultSetting = Omit<Fault, 'id' | 'hits' | 'target'> & { target?: Target };

export class ServiceControl {
  constructor(readonly origin: string) {}

  private async call<T>(method: string, path: string, json?: unknown): Promise<T> {
    const init: RequestInit = { method };
    if (json !== undefined) {
      init.body = JSON.stringify(json);
      init.headers = { 'Content-Type': 'application/json' };
    }
    const res = await fetch(`${this.origin}/${path}`, init);
    const text = await res.text();
    if (!res.ok) throw new Error(`control ${method} /${path}: ${res.status} ${text}`);
    return (text === '' ? undefined : JSON.parse(text)) as T;
  }

  async outbox(to?: string): Promise<Mail[]> {
    const query = to === undefined ? '' : `?to=${encodeURIComponent(to)}`;
    return (await this.call<{ messages: Mail[] }>('GET', `outbox${query}`)).messages;
  }

  /** The code of the latest mail to this address, once one is in the outbox. */
  async lastCode(to: string, ms?: number): Promise<string> {
    const last = await until(`a mail to ${to}`, async () => (await this.outbox(to)).at(-1), { ms });
    return last.code;
  }

  clearOutbox = () => this.call<void>('DELETE', 'outbox');
  addFault = (setting: FaultSetting) =>
    this.call<FaultSetting & { id: number }>('POST', 'faults', setting);
  removeFault = (id: number) => this.call<void>('DELETE', `faults/${id}`);
  clearFaults = () => this.call<void>('DELETE', 'faults');

  async requests(
    filter: { since?: number; target?: 'api' | 'bucket' } = {},
  ): Promise<LoggedRequest[]> {
    const query = new URLSearchParams();
    if (filter.since !== undefined) query.set('since', String(filter.since));
    if (filter.target) query.set('target', filter.target);
    return (await this.call<{ requests: LoggedRequest[] }>('GET', `requests?${query}`)).requests;
  }

  clearRequests = () => this.call<void>('DELETE', 'requests');
  settings = (patch: Record<string, number | boolean | string> = {}) =>
    this.call<Record<string, number | boolean | string>>('PATCH', 'settings', patch);
  /** Pins the spelling of the stand-in's answers for every caller ("by-account" undoes it). */
  answerForm = (form: AnswerFormSetting) => this.settings({ answerForm: form });
  /** Creates an account from sign-up fields without a code; `mfa_email: false` skips the login code. */
  seedAccount = (fields: Record<string, unknown>) =>
    this.call<{ user_id: string }>('POST', 'accounts', fields);
  patchAccount = (email: string, patch: { mfa_email?: boolean; max_storage_size?: number }) =>
    this.call<{ user_id: string }>('PATCH', `accounts/${encodeURIComponent(email)}`, patch);

  /** The account's row as the stand-in stores it. */
  async storedAccount(email: string): Promise<Record<string, string | number | null>> {
    return (
      await this.call<{ account: Record<string, string | number | null> }>(
        'GET',
        `accounts/${encodeURIComponent(email)}`,
      )
    ).account;
  }

  /** The stored bytes of an object ("vault/<file id>"). */
  async object(key: string): Promise<Buffer> {
    const res = await fetch(`${this.origin}/objects/${key}`);
    if (!res.ok) throw new Error(`control GET /objects/${key}: ${res.status}`);
    return Buffer.from(await res.arrayBuffer());
  }

  /** Every stored file and folder row of the account, in creation order. */
  async items(email: string): Promise<StoredItem[]> {
    return (
      await this.call<{ items: StoredItem[] }>('GET', `items?email=${encodeURIComponent(email)}`)
    ).items;
  }

  /** The latest backup heartbeat of each device. */
  async devices(): Promise<Record<string, unknown>[]> {
    return (await this.call<{ devices: Record<string, unknown>[] }>('GET', 'devices')).devices;
  }

  reset = () => this.call<void>('POST', 'reset');
  /** Lets the share's time run out. */
  expireShare = (shareId: string) =>
    this.call<void>('POST', `shares/${encodeURIComponent(shareId)}/expire`);

  /** Switches a chat relay (0, 1, 2 in the profile's order) to accept, refuse, silent, down or auth. */
  relayMode = (index: number, mode: 'accept' | 'refuse' | 'silent' | 'down' | 'auth') =>
    this.call<{ url: string; mode: string }>('PUT', `relays/${index}/mode`, { mode });
  /** Every chat relay with its mode, its counts and the keys that authenticated on it. */
  relays = async () =>
    (
      await this.call<{
        relays: {
          url: string;
          mode: string;
          events: number;
          subscriptions: number;
          authenticated: string[];
        }[];
      }>('GET', 'relays')
    ).relays;
  /** Makes a chat blob server behave as another kind of server (see local-service's blob server). */
  blobMode = (index: number, mode: BlobMode) =>
    this.call<{ origin: string; mirrorOrigin: string; mode: string }>(
      'PUT',
      `blob-servers/${index}/mode`,
      { mode },
    );
  /** The events a chat relay holds. */
  relayEvents = async (index: number) =>
    (
      await this.call<{
        events: { id: string; kind: number; pubkey: string; content: string; tags: string[][] }[];
      }>('GET', `relays/${index}/events`)
    ).events;
  /** The blobs a chat blob server holds. */
  blobs = async (index: number) =>
    (
      await this.call<{
        blobs: { sha256: string; type: string; size: number; uploader: string }[];
      }>('GET', `blob-servers/${index}/blobs`)
    ).blobs;

  /** The Google account the fake identity provider signs in as from now on. */
  googleAccount = (email: string) => this.call<unknown>('POST', 'identity/account', { email });
  /** Every request the fake identity provider received. */
  identityRequests = async () =>
    (
      await this.call<{ requests: { method: string; path: string; origin: string | null }[] }>(
        'GET',
        'identity/requests',
      )
    ).requests;
  /** The account's passkeys as the stand-in stores them. */
  passkeys = async (email: string) =>
    (
      await this.call<{ passkeys: { id: string; counter: number }[] }>(
        'GET',
        `passkeys/${encodeURIComponent(email)}`,
      )
    ).passkeys;
}
