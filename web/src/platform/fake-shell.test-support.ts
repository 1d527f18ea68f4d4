// A stand-in for the shell's start-up script in unit tests: every call is recorded and answered
// by the handler of its route; a route without a handler rejects like a refused call. Calls by
// the byte channel (`invokeBytes`, as the shell's web-process extension offers it) are recorded
// with the options { byteChannel: true }, and `into` when the caller offers an array for the
// reply; their handlers answer bytes as a Uint8Array.
import { vi } from 'vitest';

export type Call = { command: string; args: unknown; options: unknown };
// A handler names the arguments of its own command. Written as a method, its parameter is
// checked both ways, so a handler of `{ id: number }` still fits the table of all commands.
type Handler = { answer(args: unknown, options?: unknown): unknown }['answer'];
export type Handlers = Record<string, Handler>;

export function installFakeShell(
  handlers: Handlers = {},
  { byteChannel = true }: { byteChannel?: boolean } = {},
) {
  const calls: Call[] = [];
  const answer = async (command: string, args: unknown, options: unknown) => {
    calls.push({ command, args, options });
    const handler = handlers[command];
    if (!handler) throw `${command} not allowed`;
    return handler(args, options);
  };
  const fakeWindow = {
    isQuorvane: true,
    __QVN_INTERNALS__: {
      invoke: answer,
      ...(byteChannel
        ? {
            invokeBytes: (command: string, args: unknown, into?: Uint8Array | null) =>
              answer(command, args, into ? { byteChannel: true, into } : { byteChannel: true }),
          }
        : {}),
      transformCallback: () => 1,
      unregisterCallback: () => {},
    },
  };
  vi.stubGlobal('window', fakeWindow);
  return { calls, commands: () => calls.map((c) => c.command), window: fakeWindow };
}

/** A promise with its resolve function, for replies that arrive when the test says so. */
export function deferred<T = unknown>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/** The usual answers of the HTTP plugin for one request with the given body pieces. */
export function httpHandlers(
  reply: {
    status?: number;
    statusText?: string;
    url?: string;
    headers?: Array<[string, string]>;
  } = {},
  pieces: number[][] = [[1]],
): Handlers {
  let next = 0;
  return {
    'plugin:http|fetch': () => 11,
    'plugin:http|fetch_send': () => ({
      status: reply.status ?? 200,
      statusText: reply.statusText ?? 'OK',
      url: reply.url ?? 'https://api.example/final',
      headers: reply.headers ?? [['content-type', 'application/json']],
      rid: 22,
    }),
    'plugin:http|fetch_read_body': () =>
      Uint8Array.from(pieces[Math.min(next++, pieces.length - 1)]),
    'plugin:http|fetch_cancel': () => null,
    'plugin:http|fetch_cancel_body': () => null,
  };
}

/** A shell whose HTTP `command` never answers, and the controller that aborts the request there. */
export function stuckAt(command: string) {
  const shell = installFakeShell({ ...httpHandlers(), [command]: () => new Promise(() => {}) });
  return { shell, controller: new AbortController() };
}
