// Argon2id for share passwords: in a worker where the platform offers one, else on the page's
// loop with periodic yields (tests under Node, a web view that refuses the worker).
import { argon2idAsync } from '@noble/hashes/argon2.js';
import type { Argon2Request } from './argon2-worker';

export interface Argon2Params {
  t: number;
  m: number;
  p: number;
  dkLen: number;
}

function inWorker(request: Argon2Request): Promise<Uint8Array<ArrayBuffer>> {
  return new Promise((resolve, reject) => {
    const worker = new Worker(new URL('./argon2-worker.ts', import.meta.url), { type: 'module' });
    const finish = () => worker.terminate();
    worker.onmessage = (event: MessageEvent<{ kek?: Uint8Array<ArrayBuffer>; error?: string }>) => {
      finish();
      if (event.data.kek) resolve(event.data.kek);
      else reject(new Error(event.data.error ?? 'argon2id failed'));
    };
    // A worker that cannot start (policy, platform) reports here; the caller falls back.
    worker.onerror = (event) => {
      finish();
      event.preventDefault();
      reject(new WorkerUnavailable());
    };
    worker.postMessage(request);
  });
}

class WorkerUnavailable extends Error {}

export async function argon2idOffThread(
  password: Uint8Array,
  salt: Uint8Array,
  params: Argon2Params,
): Promise<Uint8Array<ArrayBuffer>> {
  if (typeof Worker !== 'undefined') {
    try {
      return await inWorker({ password, salt, ...params });
    } catch (error) {
      if (!(error instanceof WorkerUnavailable)) throw error;
    }
  }
  return argon2idAsync(password, salt, { ...params, version: 0x13, asyncTick: 10 });
}
