// A few cipher workers shared by every sealing and opening of file chunks on the page. Started
// on first use and kept for the page's life. Where no worker can run (a platform without them,
// a policy that refuses the script, a key that cannot be handed over), every task answers
// `WorkerUnavailable` and the caller does the work on the page itself, as it did before; the
// bytes a task hands over are always the caller's own copy, so nothing is lost by that.
import type { CipherAnswer, CipherResult, CipherTask } from './cipher-worker';

export class WorkerUnavailable extends Error {}

type TaskInput = Omit<CipherTask, 'id' | 'rawKey'> & { key: CryptoKey };

interface Pending {
  task: CipherTask;
  transfer: Transferable[];
  resolve: (answer: CipherResult) => void;
  reject: (error: unknown) => void;
}

// Two workers at least, so one reads while the other ciphers; more than four gain little and
// each holds a chunk or two in flight.
const POOL_SIZE = Math.max(
  2,
  Math.min(4, Math.floor((globalThis.navigator?.hardwareConcurrency ?? 4) / 2)),
);

let workers: Worker[] | null | undefined;
const idle: Worker[] = [];
const waiting: Pending[] = [];
const running = new Map<number, Pending>();
let nextId = 1;

function giveUp(): void {
  for (const worker of workers ?? []) worker.terminate();
  workers = null;
  idle.length = 0;
  const stranded = [...running.values(), ...waiting.splice(0)];
  running.clear();
  for (const pending of stranded) pending.reject(new WorkerUnavailable());
}

function finish(worker: Worker, answer: CipherAnswer): void {
  if (answer.id === 0) return giveUp();
  const pending = running.get(answer.id);
  if (!pending) return;
  running.delete(answer.id);
  idle.push(worker);
  dispatch();
  if ('error' in answer) pending.reject(new DOMException(answer.error.message, answer.error.name));
  else pending.resolve(answer);
}

function started(): boolean {
  if (workers !== undefined) return workers !== null;
  if (typeof Worker === 'undefined') {
    workers = null;
    return false;
  }
  try {
    workers = Array.from({ length: POOL_SIZE }, () => {
      const worker = new Worker(new URL('./cipher-worker.ts', import.meta.url), { type: 'module' });
      worker.onmessage = (event: MessageEvent<CipherAnswer>) => finish(worker, event.data);
      // Only a worker that cannot start or has broken reports here: tasks answer by message.
      worker.onerror = (event) => {
        event.preventDefault();
        giveUp();
      };
      return worker;
    });
  } catch {
    workers = null;
    return false;
  }
  idle.push(...workers);
  return true;
}

function dispatch(): void {
  while (idle.length > 0 && waiting.length > 0) {
    const worker = idle.pop()!;
    const pending = waiting.shift()!;
    running.set(pending.task.id, pending);
    try {
      worker.postMessage(pending.task, pending.transfer);
    } catch {
      // The engine cannot hand this key or source to a worker: none of them will do then.
      giveUp();
      return;
    }
  }
}

// Exported once per key; a key that cannot be exported (made for decryption only) is opened
// on the page.
const rawKeys = new WeakMap<CryptoKey, Promise<Uint8Array<ArrayBuffer> | null>>();

function rawKeyOf(key: CryptoKey): Promise<Uint8Array<ArrayBuffer> | null> {
  let raw = rawKeys.get(key);
  if (!raw) {
    raw = key.extractable
      ? crypto.subtle.exportKey('raw', key).then(
          (bytes) => new Uint8Array(bytes),
          () => null,
        )
      : Promise.resolve(null);
    rawKeys.set(key, raw);
  }
  return raw;
}

/**
 * Starts the workers before their first task: a worker takes a while to load, and started while
 * the first bytes are on their way it is ready once they arrive.
 */
export function startCipherWorkers(): void {
  started();
}

/** Runs one task in a worker; `transfer` lists buffers that are the caller's to give away. */
export async function inCipherWorker(
  { key, ...task }: TaskInput,
  transfer: Transferable[] = [],
): Promise<CipherResult> {
  if (!started()) throw new WorkerUnavailable();
  const rawKey = await rawKeyOf(key);
  if (!rawKey) throw new WorkerUnavailable();
  return new Promise((resolve, reject) => {
    waiting.push({ task: { ...task, rawKey, id: nextId++ }, transfer, resolve, reject });
    dispatch();
  });
}

/** How many chunks keep every worker busy, with the next one ready when one finishes. */
export const CHUNKS_IN_FLIGHT = POOL_SIZE + 2;
