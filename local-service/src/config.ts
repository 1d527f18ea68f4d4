// Service options: where the stand-in listens and what it trusts. The ports come from the
// client's build-settings profile so that the client and the stand-in can never disagree;
// everything a test needs to vary comes from the environment.
import { readFileSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { relayImplementations, type RelayImplementation } from './chat/relay.ts';
import type { S3Options } from './storage/s3.ts';

export interface ServiceOptions {
  /** Loopback only; the stand-in never listens on another interface. */
  host: '127.0.0.1';
  /** Port of the web origin, which serves the JSON API under /apiv2. 0 picks a free port. */
  apiPort: number;
  /** Port of the object-storage bucket. 0 picks a free port. */
  bucketPort: number;
  /** Port of the control interface for tests. 0 picks a free port. */
  controlPort: number;
  /** Port of the fake Google identity provider. 0 picks a free port. */
  identityPort: number;
  /** The Google OAuth client identifier the ID tokens are issued for (the build setting). */
  googleClientId: string;
  /** SQLite file of the state, or ':memory:'. */
  dbPath: string;
  /** 32 bytes from which the URL-signing and code keys are derived; random when not given. */
  secret?: Buffer;
  /** Origins whose pages may call the API and the bucket from a browser (CORS). */
  pageOrigins: string[];
  /** Print one line per request (method, path, status) to stdout. */
  logRequests: boolean;
  /** Print every mail "sent" (recipient, subject, code) to stdout. */
  printMail: boolean;
  /** Where messages of the contact form go (into the outbox); the profile's support address. */
  supportEmail?: string;
  /** A build of the web application to serve on the web origin outside /apiv2 (the public share page). */
  webDist?: string;
  /** The chat's relays (port 0 picks a free one); none when absent. */
  relays?: { port: number; path: string }[];
  /** Which relay runs on them: the stand-in's own (default) or @nostr-relay/core. */
  relayImplementation?: RelayImplementation;
  /** Ports of the chat's blob servers (0 picks a free one); none when absent. */
  blobPorts?: number[];
  /**
   * Where stored files live: absent, in the state's own database behind the stand-in's bucket;
   * given, on this S3-compatible server, behind a front on the same bucket origin.
   */
  s3?: S3Options;
}

interface Profile {
  webOrigin: string;
  bucketOrigin: string;
  controlPort: number;
  supportEmail?: string;
  googleAccountsOrigin: string;
  googleClientId: string;
  relays?: string[];
  blobServers?: string[];
}

const packageDir = resolve(dirname(fileURLToPath(import.meta.url)), '..');

export const defaultProfilePath = resolve(packageDir, '../native/config/profiles/local.json');

/** The origin of the shell's page, and the default origin of the page in browser mode. */
export const shellPageOrigin = 'quorvane://localhost';
export const defaultBrowserOrigin = 'http://127.0.0.1:4173';

export function portOf(origin: string, what: string): number {
  const url = new URL(origin);
  if (url.hostname !== '127.0.0.1' && url.hostname !== 'localhost') {
    throw new Error(`${what} ${origin} is not a loopback origin`);
  }
  const port = Number(url.port);
  if (!Number.isInteger(port) || port <= 0) throw new Error(`${what} ${origin} has no port`);
  return port;
}

/** A relay address of the profile as the port and path to listen on. */
export function relayListenOf(address: string): { port: number; path: string } {
  const url = new URL(address);
  if (url.protocol !== 'ws:') throw new Error(`relay ${address} is not a ws: address`);
  return { port: portOf(`http://${url.host}`, 'relay'), path: url.pathname || '/' };
}

export function readProfile(path = defaultProfilePath): Profile {
  const profile = JSON.parse(readFileSync(path, 'utf8')) as Partial<Profile>;
  if (typeof profile.webOrigin !== 'string' || typeof profile.bucketOrigin !== 'string') {
    throw new Error(`profile ${path}: webOrigin and bucketOrigin are required`);
  }
  if (
    typeof profile.googleAccountsOrigin !== 'string' ||
    typeof profile.googleClientId !== 'string'
  ) {
    throw new Error(`profile ${path}: googleAccountsOrigin and googleClientId are required`);
  }
  if (!Number.isInteger(profile.controlPort)) {
    throw new Error(`profile ${path}: controlPort is required`);
  }
  return profile as Profile;
}

function relayImplementationFromEnv(text: string | undefined): RelayImplementation {
  if (text === undefined || text === '') return 'local';
  if (!relayImplementations.includes(text as RelayImplementation)) {
    throw new Error(`QVN_SERVICE_RELAYS must be one of ${relayImplementations.join(', ')}`);
  }
  return text as RelayImplementation;
}

/** The S3 back end, when QVN_SERVICE_S3_ENDPOINT names one (with its bucket and keys). */
export function s3FromEnv(env: NodeJS.ProcessEnv): S3Options | undefined {
  const endpoint = env.QVN_SERVICE_S3_ENDPOINT;
  if (!endpoint) return undefined;
  const accessKeyId = env.QVN_SERVICE_S3_ACCESS_KEY;
  const secretAccessKey = env.QVN_SERVICE_S3_SECRET_KEY;
  if (!accessKeyId || !secretAccessKey)
    throw new Error(
      'QVN_SERVICE_S3_ENDPOINT needs QVN_SERVICE_S3_ACCESS_KEY and QVN_SERVICE_S3_SECRET_KEY',
    );
  portOf(endpoint, 'QVN_SERVICE_S3_ENDPOINT');
  return {
    endpoint,
    bucket: env.QVN_SERVICE_S3_BUCKET || 'quorvane',
    region: env.QVN_SERVICE_S3_REGION || 'us-east-1',
    accessKeyId,
    secretAccessKey,
  };
}

function secretFromEnv(text: string | undefined): Buffer | undefined {
  if (text === undefined || text === '') return undefined;
  if (!/^[0-9a-fA-F]{64}$/.test(text)) {
    throw new Error('QVN_SERVICE_SECRET must be 64 hex digits (32 bytes)');
  }
  return Buffer.from(text, 'hex');
}

/**
 * Options for `npm run start`: the profile's ports, state in .state/service.sqlite unless
 * QVN_SERVICE_DB says otherwise, page origins from QVN_PAGE_ORIGINS (comma-separated) beside
 * the shell's own origin; QVN_SERVICE_WEB_DIST names a web build to serve on the web origin, whose
 * pages then call the API and the bucket as one more page origin; QVN_SERVICE_RELAYS picks the
 * chat relays' implementation ("local" or "nostr-relay-core").
 */
export function optionsFromEnvironment(env: NodeJS.ProcessEnv = process.env): ServiceOptions {
  const profile = readProfile(env.QVN_PROFILE || defaultProfilePath);
  const browserOrigins = (env.QVN_PAGE_ORIGINS ?? defaultBrowserOrigin)
    .split(',')
    .map((o) => o.trim())
    .filter((o) => o !== '');
  const webDist = env.QVN_SERVICE_WEB_DIST || undefined;
  const origins = [shellPageOrigin, ...browserOrigins, ...(webDist ? [profile.webOrigin] : [])];
  return {
    host: '127.0.0.1',
    apiPort: portOf(profile.webOrigin, 'webOrigin'),
    bucketPort: portOf(profile.bucketOrigin, 'bucketOrigin'),
    controlPort: profile.controlPort,
    identityPort: portOf(profile.googleAccountsOrigin, 'googleAccountsOrigin'),
    googleClientId: profile.googleClientId,
    dbPath: env.QVN_SERVICE_DB || resolve(packageDir, '.state/service.sqlite'),
    secret: secretFromEnv(env.QVN_SERVICE_SECRET),
    pageOrigins: [...new Set(origins)],
    logRequests: env.QVN_SERVICE_QUIET !== '1',
    printMail: env.QVN_SERVICE_QUIET !== '1',
    supportEmail: profile.supportEmail,
    webDist,
    relays: (profile.relays ?? []).map(relayListenOf),
    relayImplementation: relayImplementationFromEnv(env.QVN_SERVICE_RELAYS),
    blobPorts: (profile.blobServers ?? []).map((origin) => portOf(origin, 'blob server')),
    s3: s3FromEnv(env),
  };
}
