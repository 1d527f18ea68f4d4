// What one running service holds: its options, database, keys, the tunable settings, and the
// in-memory pieces that only the control port reads (outbox, fault switches, request log).
import type { ServiceOptions } from './config.ts';
import type { Db } from './store/db.ts';
import type { Keys } from './secrets.ts';
import { Outbox } from './instruments/outbox.ts';
import { Faults } from './instruments/faults.ts';
import { RequestLog } from './instruments/request-log.ts';
import type { Instruments } from './instruments/observed.ts';
import type { AnswerFormSetting } from './api/forms.ts';
import { IdentityProvider } from './identity/provider.ts';
import type { ChatRelay } from './chat/relay.ts';
import type { LocalBlobServer } from './chat/blob-server.ts';
import type { S3Storage } from './storage/s3.ts';
import type { S3Front } from './storage/s3-front.ts';

export interface Settings {
  /** Whether the bucket's CORS answers expose the ETag header to the page. */
  exposeEtag: boolean;
  presignTtlSeconds: number;
  otpTtlSeconds: number;
  otpAttempts: number;
  /** How long an upload (single or multipart) stays open after its init. */
  uploadTtlSeconds: number;
  sessionTtlSeconds: number;
  /** How long after recovery verify its session may set a new password without the old one. */
  recoveryWindowSeconds: number;
  /** Storage quota of new accounts, in bytes. */
  defaultMaxStorageSize: number;
  /** Which spelling of the answers callers get: each account its own, or one for all. */
  answerForm: AnswerFormSetting;
  /** How long a scheduled account deletion can still be cancelled. */
  deletionWindowSeconds: number;
  /** How long a requested data export takes to become ready. */
  exportReadySeconds: number;
  /** How long a passkey challenge can be answered. */
  passkeyChallengeTtlSeconds: number;
  /** How long after signing in a session may change the second factors without the password again. */
  freshAuthSeconds: number;
}

export const defaultSettings = (): Settings => ({
  exposeEtag: true,
  presignTtlSeconds: 3600,
  otpTtlSeconds: 600,
  otpAttempts: 5,
  uploadTtlSeconds: 24 * 3600,
  sessionTtlSeconds: 30 * 24 * 3600,
  recoveryWindowSeconds: 15 * 60,
  defaultMaxStorageSize: 10 * 1024 ** 3,
  answerForm: 'by-account',
  deletionWindowSeconds: 14 * 24 * 3600,
  exportReadySeconds: 0,
  passkeyChallengeTtlSeconds: 300,
  freshAuthSeconds: 15 * 60,
});

export interface ServiceState {
  options: ServiceOptions;
  db: Db;
  keys: Keys;
  settings: Settings;
  outbox: Outbox;
  faults: Faults;
  log: RequestLog;
  /** Origin of the bucket as the client reaches it (its real port once listening). */
  bucketOrigin: string;
  /** The fake Google identity provider. */
  identity: IdentityProvider;
  /** The chat's relays and blob servers, in the profile's order. */
  relays: ChatRelay[];
  blobServers: LocalBlobServer[];
  /** The S3 back end of stored files, and the front before it; null while files live in the database. */
  s3: S3Storage | null;
  front: S3Front | null;
}

export function newState(options: ServiceOptions, db: Db, keys: Keys): ServiceState {
  return {
    options,
    db,
    keys,
    settings: defaultSettings(),
    outbox: new Outbox(options),
    faults: new Faults(),
    log: new RequestLog(),
    bucketOrigin: `http://127.0.0.1:${options.bucketPort}`,
    identity: new IdentityProvider(options.googleClientId, options.pageOrigins),
    relays: [],
    blobServers: [],
    s3: null,
    front: null,
  };
}

/** What the request wrapper of every server writes to. */
export const instrumentsOf = (state: ServiceState): Instruments => ({
  faults: state.faults,
  log: state.log,
  // Read at each request: a test switches the console lines on and off while the service runs.
  get printRequests() {
    return state.options.logRequests;
  },
});
