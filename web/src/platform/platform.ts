// The platform bridge: the web application's layer over the native shell's plugins. It tells
// whether the page runs inside the shell, carries fetches through the shell's HTTP client, saves
// bytes through the save dialog and the file system plugin, and wraps the share sheet, the URL
// opener, Google sign-in and passkeys. Loading it inside the shell replaces the window's fetch for
// http and https URLs once, for the page's life. All of it runs on the page's event loop.
import { hasByteChannel, invoke, invokeForBytes, invokeWithBytes, isQuorvane } from './core';
import { save } from './dialog';
import { CLIENT_VERSION } from './version';

/** The extra fetch-init fields handed to the native HTTP client as they are. */
export interface PlatformFetchOptions {
  maxRedirections?: number;
  connectTimeout?: number;
  proxy?: unknown;
  danger?: unknown;
}

export type PlatformFetchInit = RequestInit & PlatformFetchOptions;

interface FetchSendReply {
  status: number;
  statusText: string;
  url: string;
  headers: Array<[string, string]>;
  rid: number;
}

/** Statuses whose answers carry no body. */
const NULL_BODY_STATUSES = new Set([101, 103, 204, 205, 304]);

const cancelled = () => new Error('Request cancelled');

/** True when the page runs inside the native shell; never throws. */
export function isNativeShell(): boolean {
  try {
    return isQuorvane();
  } catch {
    return false;
  }
}

function toBytes(value: unknown): Uint8Array {
  if (value instanceof Uint8Array) return value;
  if (value instanceof ArrayBuffer) return new Uint8Array(value);
  if (ArrayBuffer.isView(value))
    return new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
  if (Array.isArray(value)) return Uint8Array.from(value as number[]);
  throw new Error('http: unexpected body piece');
}

// Races a plugin call against the caller's abort, so a hanging native call cannot keep an
// aborted fetch waiting.
function unlessAborted<T>(promise: Promise<T>, signal: AbortSignal | null | undefined): Promise<T> {
  if (!signal) return promise;
  return new Promise<T>((resolve, reject) => {
    const onAbort = () => reject(cancelled());
    if (signal.aborted) return onAbort();
    signal.addEventListener('abort', onAbort, { once: true });
    promise.then(
      (value) => {
        signal.removeEventListener('abort', onAbort);
        resolve(value);
      },
      (error: unknown) => {
        signal.removeEventListener('abort', onAbort);
        reject(error);
      },
    );
  });
}

/** Lets a request or an answer's body go: what is gone already is no failure, an abort may race it. */
const cancelNative = (command: 'fetch_cancel' | 'fetch_cancel_body', rid: number) =>
  void invoke(`plugin:http|${command}`, { rid }).catch(() => {});

/**
 * Sends a request the HTTP plugin has made and waits for its answer, unless `signal` fires first.
 * An abort while the answer is on its way rejects at once, and that answer's body is cancelled
 * once it arrives: nothing else would end it, and an unread body holds its connection (the client
 * keeps two to a host), so a few such aborts would leave that host out of reach for good.
 */
async function sendUnlessAborted(
  requestId: number,
  signal: AbortSignal | null | undefined,
): Promise<FetchSendReply> {
  const sending = invoke<FetchSendReply>('plugin:http|fetch_send', { rid: requestId });
  try {
    const sent = await unlessAborted(sending, signal);
    if (signal?.aborted) throw cancelled();
    return sent;
  } catch (error) {
    if (signal?.aborted)
      sending.then(
        (sent) => cancelNative('fetch_cancel_body', sent.rid),
        () => {},
      );
    throw error;
  }
}

// A standard response whose url, headers and (for 1xx answers, which the Response constructor
// refuses) status are those the native client reported; its clones keep them.
function nativeResponse(
  body: BodyInit | null,
  init: { status: number; statusText: string; url: string; headers: Headers },
): Response {
  const constructible = init.status >= 200 && init.status <= 599;
  const response = new Response(body, {
    status: constructible ? init.status : 200,
    statusText: init.statusText,
    headers: init.headers,
  });
  const fixed: PropertyDescriptorMap = {
    url: { value: init.url, enumerable: true },
    headers: { value: init.headers, enumerable: true },
  };
  if (!constructible) {
    fixed.status = { value: init.status, enumerable: true };
    fixed.ok = { value: false, enumerable: true };
  }
  // A clone, and a clone's clone, keep the values as well.
  const decorate = (r: Response): Response => {
    const inner = r.clone.bind(r);
    return Object.defineProperties(r, {
      ...fixed,
      clone: { value: () => decorate(inner()) },
    }) as Response;
  };
  return decorate(response);
}

function headersOf(init: HeadersInit | undefined): Headers {
  return init instanceof Headers ? init : new Headers(init ?? {});
}

/** fetch over the native HTTP client: cookies are the client's own, the answer a standard Response. */
export async function platformFetch(
  input: RequestInfo | URL,
  init: PlatformFetchInit = {},
): Promise<Response> {
  const signal = init.signal;
  if (signal?.aborted) throw cancelled();
  const { maxRedirections, connectTimeout, proxy, danger, ...requestInit } = init;
  // Outside the shell (a plain browser, the browser test harness) the web view's own fetch is
  // the only network there is.
  if (!isNativeShell()) return globalThis.fetch(input, requestInit);
  const headers = headersOf(requestInit.headers);
  const request = new Request(input, requestInit);
  const buffer = new Uint8Array(await request.arrayBuffer());
  const data = buffer.length === 0 ? null : Array.from(buffer);
  // Keep what the request derived itself, such as the content type of a form or text body.
  request.headers.forEach((value, name) => {
    if (!headers.has(name)) headers.set(name, value);
  });
  const headerPairs: Array<[string, string]> = [];
  headers.forEach((value, name) => headerPairs.push([name, String(value)]));

  if (signal?.aborted) throw cancelled();
  const requestId = await invoke<number>('plugin:http|fetch', {
    clientConfig: {
      method: request.method,
      url: request.url,
      headers: headerPairs,
      data,
      maxRedirections,
      connectTimeout,
      proxy,
      danger,
    },
  });
  const cancelRequest = () => {
    cancelNative('fetch_cancel', requestId);
  };
  if (signal?.aborted) {
    cancelRequest();
    throw cancelled();
  }
  let onAbort: () => void = cancelRequest;
  signal?.addEventListener('abort', () => onAbort(), { once: true });

  const sent = await sendUnlessAborted(requestId, signal);
  const bodyId = sent.rid;
  const responseHeaders = new Headers(sent.headers);

  let body: ReadableStream<Uint8Array> | null = null;
  if (NULL_BODY_STATUSES.has(sent.status)) {
    onAbort = () => {};
  } else {
    let finished = false;
    const cancelBody = () => {
      if (finished) return;
      finished = true;
      cancelNative('fetch_cancel_body', bodyId);
    };
    body = new ReadableStream<Uint8Array>({
      start(controller) {
        onAbort = () => {
          if (finished) return;
          controller.error(cancelled());
          cancelBody();
        };
      },
      async pull(controller) {
        let piece: Uint8Array;
        try {
          piece = toBytes(await invoke('plugin:http|fetch_read_body', { rid: bodyId }));
          // An empty piece carries no flag byte; taking it for "more" would read forever.
          if (piece.length === 0) throw new Error('http: empty body piece');
        } catch (error) {
          if (finished) return;
          controller.error(error);
          cancelBody();
          return;
        }
        if (finished) return;
        if (piece[piece.length - 1] === 1) {
          finished = true;
          controller.close();
        } else {
          controller.enqueue(piece.slice(0, -1));
        }
      },
      cancel() {
        cancelBody();
      },
    });
  }
  return nativeResponse(body, {
    status: sent.status,
    statusText: sent.statusText,
    url: sent.url,
    headers: responseHeaders,
  });
}

/** What the native HTTP client brought of one byte range: its whole body, or that it was longer. */
export type NativeRange =
  | { status: number; bytes: Uint8Array<ArrayBuffer> }
  | { status: number; longer: true }
  | { status: number; refused: true };

/**
 * The byte range [start, end) of a storage object, read by the native HTTP client and handed over
 * whole by the byte channel (the web view's own ranged reads run at a fraction of the network's
 * rate). The client never keeps more than `end - start` bytes of the answer: a longer one is cut
 * off there and answered as `longer`. An answer whose status `accept` refuses is not read at all.
 * Rejects like `platformFetch`: "Request cancelled" once `signal` fires, the client's text when
 * the network fails. Inside the shell only.
 */
export async function readRangeNatively(
  url: string,
  start: number,
  end: number,
  options: {
    signal?: AbortSignal;
    accept: (status: number) => boolean;
    /** A buffer of at least end - start + 1 bytes the range may be read into. */
    into?: Uint8Array<ArrayBuffer>;
  },
): Promise<NativeRange> {
  const { signal, accept, into } = options;
  if (signal?.aborted) throw cancelled();
  const requestId = await invoke<number>('plugin:http|fetch', {
    clientConfig: { method: 'GET', url, headers: [['Range', `bytes=${start}-${end - 1}`]] },
  });
  let onAbort = () => cancelNative('fetch_cancel', requestId);
  const aborted = () => onAbort();
  signal?.addEventListener('abort', aborted, { once: true });
  try {
    if (signal?.aborted) {
      onAbort();
      throw cancelled();
    }
    const sent = await sendUnlessAborted(requestId, signal);
    if (!accept(sent.status)) {
      cancelNative('fetch_cancel_body', sent.rid);
      return { status: sent.status, refused: true };
    }
    onAbort = () => cancelNative('fetch_cancel_body', sent.rid);
    const reply = await unlessAborted(
      invokeForBytes(
        'plugin:http|fetch_read_body',
        { rid: sent.rid, wholeUpTo: end - start },
        { into },
      ),
      signal,
    );
    const flag = reply?.[reply.length - 1];
    if (flag === 2) return { status: sent.status, longer: true };
    if (!reply || flag !== 1) throw new Error('http: unexpected whole body');
    return { status: sent.status, bytes: reply.subarray(0, reply.length - 1) };
  } finally {
    signal?.removeEventListener('abort', aborted);
  }
}

type FetchFunction = (input: RequestInfo | URL, init?: RequestInit) => Promise<Response>;

function urlOf(input: unknown): string | null {
  if (typeof input === 'string') return input;
  if (input instanceof URL) return input.href;
  if (typeof Request !== 'undefined' && input instanceof Request) return input.url;
  return null;
}

// The shell's call bridge in its http form; its requests carry every command call, including
// those of platformFetch itself, and must never be redirected.
const BRIDGE_HTTP_ORIGIN = 'http://ipc.localhost';

function isRedirected(url: string | null): boolean {
  if (url === null || !/^https?:\/\//i.test(url)) return false;
  const lower = url.toLowerCase();
  return !(lower === BRIDGE_HTTP_ORIGIN || lower.startsWith(`${BRIDGE_HTTP_ORIGIN}/`));
}

/**
 * The replacement of the window's fetch: http and https URLs go to the native HTTP client with
 * "X-Client-Version" added when the caller did not set it, and arrive whole; everything else
 * (relative paths, blob and data URLs, the bridge) stays with the web view.
 */
export function redirectedFetch(original: FetchFunction): FetchFunction {
  return async (input, init) => {
    if (!isRedirected(urlOf(input))) return original(input, init);
    const headers = new Headers(
      init?.headers ??
        (typeof Request !== 'undefined' && input instanceof Request ? input.headers : undefined),
    );
    if (!headers.has('X-Client-Version')) headers.set('X-Client-Version', CLIENT_VERSION);
    const response = await platformFetch(input, { ...init, headers });
    // A body that fails half-way must fail the fetch: an empty body with the answer's status
    // would tell the caller that the request worked.
    const body = NULL_BODY_STATUSES.has(response.status) ? null : await response.arrayBuffer();
    return nativeResponse(body, {
      status: response.status,
      statusText: response.statusText,
      url: '',
      headers: response.headers,
    });
  };
}

let redirectInstalled = false;
let ownFetch: FetchFunction | null = null;

/**
 * The web view's own fetch, which the redirect leaves out: storage transfers go to presigned URLs
 * on the web view's network stack and read their answers as streams, where the native HTTP
 * client would hand over whole bodies.
 */
export const webViewFetch: typeof fetch = (input, init) =>
  (ownFetch ?? globalThis.fetch.bind(globalThis))(input, init);

/** Replaces `target.fetch` once; a failure leaves the window's fetch as it was. */
export function installFetchRedirect(target: { fetch: FetchFunction }): boolean {
  if (redirectInstalled) return false;
  try {
    const original = target.fetch.bind(target);
    target.fetch = redirectedFetch(original);
    ownFetch = original;
    redirectInstalled = true;
  } catch {
    return false;
  }
  return true;
}

if (typeof window !== 'undefined' && isNativeShell()) installFetchRedirect(window);

// The most one write carries: the request body of a write is a second copy of its bytes in the
// page, so a large file goes out in pieces, the first replacing the file and the rest appended.
const SAVE_PIECE = 16 * 1024 * 1024;

function* piecesOfView(view: Uint8Array): Generator<Uint8Array> {
  for (let at = 0; at < view.length; at += SAVE_PIECE)
    yield view.subarray(at, Math.min(view.length, at + SAVE_PIECE));
}

async function* piecesOf(bytes: unknown): AsyncGenerator<Uint8Array> {
  if (bytes instanceof Uint8Array) yield* piecesOfView(bytes);
  else if (bytes instanceof ArrayBuffer) yield* piecesOfView(new Uint8Array(bytes));
  else if (
    Array.isArray(bytes) &&
    bytes.every((c) => c instanceof ArrayBuffer || c instanceof Uint8Array)
  ) {
    // Taken off the list as they go, so a downloaded file's chunks are freed once written.
    const list = bytes as (ArrayBuffer | Uint8Array)[];
    while (list.length > 0) {
      const chunk = list.shift()!;
      yield* piecesOfView(chunk instanceof Uint8Array ? chunk : new Uint8Array(chunk));
    }
  } else if (typeof Blob !== 'undefined' && bytes instanceof Blob) {
    for (let at = 0; at < bytes.size; at += SAVE_PIECE)
      yield new Uint8Array(await bytes.slice(at, at + SAVE_PIECE).arrayBuffer());
  } else {
    throw new Error('saveBytesToDevice: bytes must be Blob, Uint8Array, or ArrayBuffer');
  }
}

/** One write of the fs plugin to `path`: replacing the file, or appended to it. */
function writerFor(path: string): (piece: Uint8Array, append: boolean) => Promise<unknown> {
  // By the byte channel a piece crosses in a memory file; through ipc:// it is a request body,
  // which the web view hands over several times slower.
  const channel = hasByteChannel();
  return (piece, append) =>
    channel
      ? invokeWithBytes('plugin:fs|write_file', {
          path,
          options: append ? { append: true } : {},
          data: piece,
        })
      : invoke('plugin:fs|write_file', piece, {
          headers: {
            path: encodeURIComponent(path),
            options: JSON.stringify(append ? { append: true } : {}),
          },
        });
}

export interface SaveBytesRequest {
  /**
   * A list of buffers is written one after another, as one file: the opened chunks of a
   * download. The list is emptied as its buffers are written.
   */
  bytes: Blob | Uint8Array | ArrayBuffer | (ArrayBuffer | Uint8Array)[];
  suggestedName: string;
  /** Accepted for the callers' convenience; the save dialog does not use it. */
  mimeType?: string;
}

export type SaveBytesResult = { saved: false } | { saved: true; path: string };

/** The native save dialog, then writes of the bytes to the chosen path. */
export async function saveBytesToDevice({
  bytes,
  suggestedName,
}: SaveBytesRequest): Promise<SaveBytesResult> {
  const path = await save({ defaultPath: suggestedName });
  if (!path) return { saved: false };
  const file = deviceFileAt(path);
  for await (const piece of piecesOf(bytes)) await file.write(piece);
  // An empty file is still created (or emptied): this write is nothing once a piece was written.
  await file.write(new Uint8Array());
  return { saved: true, path };
}

/** A file on the device that a download writes piece by piece, as its chunks are opened. */
export interface DeviceFile {
  path: string;
  /**
   * Appends the bytes; the first write replaces what the file held. Writes land in the order
   * they were asked for, also while earlier ones are still under way; the bytes are the write's
   * until it settles.
   */
  write(bytes: Uint8Array): Promise<void>;
  /** Removes what was written (a failed or stopped download leaves no partial file). */
  discard(): Promise<void>;
}

/**
 * The native save dialog, asked before anything is downloaded; null when it was cancelled. The
 * file is written only from the first piece on, so a download that fails before any byte is
 * written leaves a file that was already there as it was.
 */
export async function openDeviceFile(suggestedName: string): Promise<DeviceFile | null> {
  const path = await save({ defaultPath: suggestedName });
  return path ? deviceFileAt(path) : null;
}

/** The writes to the file at `path`: the first replaces what it held, the rest append. */
function deviceFileAt(path: string): DeviceFile {
  const write = writerFor(path);
  // The shell takes the byte channel's calls in the order they were sent, so a write goes at
  // once, while the one before it is being written to the file. Requests by ipc:// may be served
  // in another order: each of those waits for the one before it.
  const sentInOrder = hasByteChannel();
  let started = false; // a write was sent: the later ones append
  let written = false; // a write landed: the file is this download's
  let discarded = false;
  let previous: Promise<unknown> = Promise.resolve();
  const underWay = new Set<Promise<unknown>>();
  const send = (piece: Uint8Array) => {
    const go = () => {
      const append = started;
      started = true;
      return write(piece, append);
    };
    const sent = sentInOrder ? go() : previous.catch(() => undefined).then(go);
    previous = sent;
    underWay.add(sent);
    const settled = () => underWay.delete(sent);
    sent.then(() => {
      written = true;
      settled();
    }, settled);
    return sent;
  };
  return {
    path,
    async write(bytes) {
      if (discarded) throw new Error('saveBytesToDevice: the file was discarded');
      // An empty first write still creates (or empties) the file.
      const pieces = bytes.byteLength > 0 ? [...piecesOfView(bytes)] : started ? [] : [bytes];
      await Promise.all(pieces.map(send));
    },
    async discard() {
      discarded = true;
      await Promise.allSettled(underWay);
      if (written) await invoke('plugin:fs|remove', { path });
    },
  };
}

export interface ShareData {
  text?: string;
  title?: string;
  url?: string;
  files?: File[];
}

function base64OfFile(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => {
      const dataUrl = String(reader.result);
      resolve(dataUrl.slice(dataUrl.indexOf(',') + 1));
    };
    reader.onerror = () => reject(reader.error ?? new Error('share: could not read a file'));
    reader.readAsDataURL(file);
  });
}

/** The system share sheet; every file is read before anything is sent. */
export async function share(data: ShareData): Promise<void> {
  const options: Record<string, unknown> = { text: data.text, title: data.title, url: data.url };
  if (data.files && data.files.length > 0) {
    options.files = await Promise.all(
      data.files.map(async (file) => ({
        data: await base64OfFile(file),
        name: file.name,
        mimeType: file.type || 'application/octet-stream',
      })),
    );
  }
  await invoke('plugin:share-sheet|share', { options });
}

/** The desktop build always has a share sheet. */
export function canShare(): boolean {
  return true;
}

export function canShareData(_data?: ShareData): boolean {
  return true;
}

/** Opens a URL with the system's handler; the outcome is not reported. */
export function openUrl(url: string): void {
  invoke('plugin:opener|open_url', { url }).catch(() => {});
}

export const GOOGLE_CLIENT_ID = __QVN_GOOGLE_CLIENT_ID__;

export type GoogleSignInResult = { idToken: unknown } & Record<string, unknown>;

export async function googleSignIn(): Promise<GoogleSignInResult> {
  const answer = await invoke<unknown>('plugin:google-auth|sign_in', {
    payload: { clientId: GOOGLE_CLIENT_ID, scopes: ['openid', 'email', 'profile'] },
  });
  if (answer !== null && typeof answer === 'object') {
    const fields = answer as Record<string, unknown>;
    return { idToken: fields.idToken || fields.id_token || answer, ...fields };
  }
  return { idToken: answer };
}

export function webauthnRegister<T = unknown>(origin: string, options: unknown): Promise<T> {
  return invoke<T>('plugin:webauthn|register', { origin, options } as Record<string, unknown>);
}

export function webauthnAuthenticate<T = unknown>(origin: string, options: unknown): Promise<T> {
  return invoke<T>('plugin:webauthn|authenticate', { origin, options } as Record<string, unknown>);
}

/**
 * On this platform passkeys live on security keys (USB or NFC). Inside the shell: whether one is
 * plugged in now; null when that cannot be told (outside the shell, or the question failed), and
 * the ceremony then says what it finds.
 */
export async function securityKeyPresent(): Promise<boolean | null> {
  if (!isNativeShell()) return null;
  try {
    const keys = await invoke<unknown>('plugin:webauthn|select_key', {});
    return Array.isArray(keys) ? keys.length > 0 : null;
  } catch {
    return null;
  }
}

export const NO_SECURITY_KEY_TEXT =
  'No security key is plugged in. Plug in your security key and try again.';
