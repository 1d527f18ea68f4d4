// The shell's page-side core module: the call bridge `invoke`, the shell check, resource handles
// and callback channels. Everything the web application asks of the native shell goes through
// `invoke`; the shell's start-up script (run before any module of the page) provides the bridge.

import { encodeJsonWithBytes, hasByteMembers, readJsonByteArray } from './json-bytes';

export type InvokeArgs = Record<string, unknown> | ArrayBuffer | Uint8Array | number[];

export interface InvokeOptions {
  headers?: HeadersInit;
  /** Byte arguments hold JSON text (sent as JSON, not as a raw body). */
  jsonText?: boolean;
  /** Answer the bridge's response as it came, unread. */
  response?: boolean;
}

interface ShellInternals {
  invoke(command: string, args?: InvokeArgs, options?: InvokeOptions): Promise<unknown>;
  /**
   * The byte channel, when the shell's web-process extension is loaded: Uint8Array members go
   * as raw bytes, byte replies come back as a Uint8Array (a view of the start of `into` when
   * the reply fits there); the same checks as `invoke`.
   */
  invokeBytes?(
    command: string,
    args: Record<string, unknown>,
    into?: Uint8Array | null,
  ): Promise<unknown>;
  transformCallback(callback: (data: unknown) => void, once?: boolean): number;
  unregisterCallback(id: number): void;
}

declare global {
  interface Window {
    __QVN_INTERNALS__?: ShellInternals;
    isQuorvane?: boolean;
  }
}

function internals(): ShellInternals {
  const bridge = window.__QVN_INTERNALS__;
  if (!bridge) throw new Error('The native shell is not available');
  return bridge;
}

/** True when the page runs inside the native shell. */
export function isQuorvane(): boolean {
  return !!globalThis.window?.isQuorvane;
}

/**
 * Calls a command of the shell: a plugin route "plugin:NAME|COMMAND" or a native command by its
 * bare name. Resolves with the reply (a JSON value, or bytes for raw replies) and rejects with
 * the error value (a text for native commands).
 */
export async function invoke<T = unknown>(
  command: string,
  args: InvokeArgs = {},
  options?: InvokeOptions,
): Promise<T> {
  return (await internals().invoke(command, args, options)) as T;
}

/** True when the shell offers the byte channel, the fast way for raw bytes into the shell. */
export function hasByteChannel(): boolean {
  return typeof window.__QVN_INTERNALS__?.invokeBytes === 'function';
}

/**
 * Calls a native command whose arguments may hold byte arrays (Uint8Array members): they cross
 * by the byte channel when the shell has it, otherwise as JSON arrays of numbers, written
 * straight from the bytes.
 */
export async function invokeWithBytes<T = unknown>(
  command: string,
  args: Record<string, unknown>,
): Promise<T> {
  if (!hasByteMembers(args)) return invoke<T>(command, args);
  const bridge = internals();
  if (bridge.invokeBytes) return (await bridge.invokeBytes(command, args)) as T;
  return invoke<T>(command, encodeJsonWithBytes(args), { jsonText: true });
}

/**
 * Calls a native command whose reply is a byte array (or null): by the byte channel when the
 * shell has it, otherwise as a JSON array of numbers decoded into bytes while the reply streams
 * in. Rejects with the command's error value like `invoke`. A reply that fits in `into` may be
 * read into it and answered as a view of its start: a buffer the caller keeps and offers again
 * spares the engine a fresh allocation, whose pages cost more than the copy into them.
 */
export async function invokeForBytes(
  command: string,
  args: Record<string, unknown> = {},
  { into }: { into?: Uint8Array<ArrayBuffer> } = {},
): Promise<Uint8Array<ArrayBuffer> | null> {
  const bridge = internals();
  if (bridge.invokeBytes) {
    const reply = await bridge.invokeBytes(command, args, into ?? null);
    if (reply == null) return null;
    return reply instanceof Uint8Array
      ? (reply as Uint8Array<ArrayBuffer>)
      : Uint8Array.from(reply as ArrayLike<number>);
  }
  const body = hasByteMembers(args) ? encodeJsonWithBytes(args) : args;
  const options: InvokeOptions = { response: true, jsonText: body instanceof Uint8Array };
  const response = await invoke<Response>(command, body, options);
  const type = response.headers.get('Content-Type') ?? '';
  if (!response.ok)
    throw type.startsWith('application/json') ? await response.json() : await response.text();
  if (!type.startsWith('application/json')) return new Uint8Array(await response.arrayBuffer());
  return readJsonByteArray(response.body, Number(response.headers.get('Content-Length')) || 0);
}

/** Registers a callback the shell can call by number; `once` removes it after the first call. */
export function transformCallback<T>(callback: (data: T) => void, once = false): number {
  return internals().transformCallback(callback as (data: unknown) => void, once);
}

/**
 * A channel of messages from the shell, delivered in index order even when the shell's
 * deliveries arrive out of order.
 */
export class Channel<T = unknown> {
  readonly id: number;
  onmessage: (message: T) => void = () => {};
  #nextIndex = 0;
  #pending = new Map<number, T>();

  constructor(onmessage?: (message: T) => void) {
    if (onmessage) this.onmessage = onmessage;
    this.id = transformCallback<{ index: number; message: T }>(({ index, message }) => {
      this.#pending.set(index, message);
      while (this.#pending.has(this.#nextIndex)) {
        const next = this.#pending.get(this.#nextIndex) as T;
        this.#pending.delete(this.#nextIndex);
        this.#nextIndex += 1;
        this.onmessage(next);
      }
    });
  }

  toJSON(): string {
    return `__CHANNEL__:${this.id}`;
  }
}

/** A resource a plugin handed out by number; closing it frees it in the shell. */
export class Resource {
  readonly #rid: number;

  constructor(rid: number) {
    this.#rid = rid;
  }

  get rid(): number {
    return this.#rid;
  }

  async close(): Promise<void> {
    await invoke('plugin:resources|close', { rid: this.#rid });
  }
}
