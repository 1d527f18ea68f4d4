// Starting and stopping the stand-in: four HTTP servers on loopback (the web origin with the
// API, the bucket or the front of an S3-compatible server, the control port, the fake identity
// provider) over one state. Used by main.ts and by the tests, which
// pass port 0 to get free ports.
import { createServer, type IncomingMessage, type ServerResponse } from 'node:http';
import { closeServer, listen } from './http/listen.ts';
import type { ServiceOptions } from './config.ts';
import { openDb } from './store/db.ts';
import { deriveKeys } from './secrets.ts';
import { instrumentsOf, newState, type ServiceState } from './state.ts';
import { apiRouter, handleApi } from './api/server.ts';
import { bucketCors, handleBucket } from './storage/bucket.ts';
import { S3Front } from './storage/s3-front.ts';
import { S3Storage } from './storage/s3.ts';
import { controlRouter, handleControl } from './control/control.ts';
import { LocalRelay, type ChatRelay } from './chat/relay.ts';
import { LocalBlobServer } from './chat/blob-server.ts';

export interface RunningService {
  state: ServiceState;
  apiOrigin: string;
  apiBase: string;
  bucketOrigin: string;
  controlOrigin: string;
  /** The fake Google identity provider. */
  identityOrigin: string;
  /** The chat's relays and blob servers as the client reaches them. */
  relayUrls: string[];
  blobOrigins: string[];
  close(): Promise<void>;
}

async function chatRelays(options: ServiceOptions): Promise<ChatRelay[]> {
  const listens = options.relays ?? [];
  if (options.relayImplementation === 'nostr-relay-core') {
    // Loaded only when asked for: the independent relay is a test counterpart.
    const { CoreRelay } = await import('./chat/core-relay.ts');
    return listens.map((r) => new CoreRelay({ host: options.host, ...r }));
  }
  return listens.map((r) => new LocalRelay({ host: options.host, ...r }));
}

type Handler = (req: IncomingMessage, res: ServerResponse) => Promise<void>;

/** Node ignores what a request listener returns; each handler answers its own failures. */
// Idle kept-alive connections stay open for a while, as a storage service keeps them, rather than
// Node's 5 s: a client reusing a socket the server closes at that moment sees a network error.
const serve = (handler: Handler) =>
  createServer({ keepAliveTimeout: 30_000 }, (req, res) => void handler(req, res));

export async function startService(options: ServiceOptions): Promise<RunningService> {
  const db = openDb(options.dbPath);
  const state = newState(options, db, deriveKeys(options.secret));
  const api = serve(handleApi(state, apiRouter()));
  const s3 = options.s3;
  if (s3) {
    state.front = new S3Front({
      upstream: new URL(s3.endpoint),
      credentials: { accessKeyId: s3.accessKeyId, secretAccessKey: s3.secretAccessKey },
      cors: bucketCors(state),
    });
  }
  const bucket = serve(
    state.front ? state.front.handler(instrumentsOf(state)) : handleBucket(state),
  );
  const control = serve(handleControl(state, controlRouter()));
  const identity = serve(state.identity.handler());
  const servers = [api, bucket, control, identity];
  state.relays = await chatRelays(options);
  state.blobServers = (options.blobPorts ?? []).map(
    (port) => new LocalBlobServer(options.host, port),
  );
  const closeChat = () =>
    Promise.all([
      ...state.relays.map((r) => r.close()),
      ...state.blobServers.map((b) => b.close()),
    ]);
  try {
    const apiPort = await listen(api, options.apiPort, options.host);
    const bucketPort = await listen(bucket, options.bucketPort, options.host);
    const controlPort = await listen(control, options.controlPort, options.host);
    const identityPort = await listen(identity, options.identityPort, options.host);
    for (const relay of state.relays) await relay.listen();
    for (const blobs of state.blobServers) await blobs.listen();
    state.identity.issuer = `http://${options.host}:${identityPort}`;
    state.bucketOrigin = `http://${options.host}:${bucketPort}`;
    if (s3) {
      state.s3 = new S3Storage(s3, state.bucketOrigin, () => state.settings.presignTtlSeconds);
      await state.s3.applyCors(options.pageOrigins, state.settings.exposeEtag);
    }
    const apiOrigin = `http://${options.host}:${apiPort}`;
    return {
      state,
      apiOrigin,
      apiBase: `${apiOrigin}/apiv2`,
      bucketOrigin: state.bucketOrigin,
      controlOrigin: `http://${options.host}:${controlPort}`,
      identityOrigin: state.identity.issuer,
      relayUrls: state.relays.map((r) => r.url),
      blobOrigins: state.blobServers.map((b) => b.origin),
      async close() {
        await Promise.all([...servers.map(closeServer), closeChat()]);
        state.s3?.close();
        db.close();
      },
    };
  } catch (e) {
    await Promise.all(servers.filter((s) => s.listening).map(closeServer));
    await closeChat();
    state.s3?.close();
    db.close();
    throw e;
  }
}
