// Reading a sealed file from its storage URL as it arrives and opening it chunk by chunk, so that
// a file of any size passes through a few chunks of memory: one storage answer read as a stream
// (the web view's own fetch, in a browser), or one ranged request per sealed chunk, a few in
// flight, where the engine's streams do not wait for their reader (the shell's WebKit) or give
// no stream. Inside the shell those ranges are read by its native HTTP client and handed over
// whole by the byte channel, several times faster than the web view's own ranged reads. The
// storage answer is never read past the sealed size the service recorded: a longer answer
// belongs to no file and fails as a corrupt download, as does one that ends early.
import {
  decryptChunk,
  releaseBuffer,
  startCipherWorkers,
  CHUNK_OVERHEAD,
  CHUNK_SIZE,
  SEALED_CHUNK_SIZE,
} from '../crypto/sealed';
import { hasByteChannel } from '../platform/core';
import { isNativeShell, readRangeNatively, webViewFetch } from '../platform/platform';

// Rejections are plain texts, as the storage transfer's always were; callers show them as they
// are or wrap them in an error.
export const DOWNLOAD_ABORTED = 'Download aborted';
export const STORAGE_FAILED = 'Failed to download the file from S3: ';
export const DOWNLOAD_NETWORK_ERROR = 'Download error';
export const DOWNLOAD_TOO_LONG = 'Download corrupted: the storage sent more than the file holds';
export const DOWNLOAD_TOO_SHORT =
  'Download corrupted: the storage answer ended before the file did';
const TOO_SMALL = 'decryptFile: input is too small to contain a chunk';

/** Sealed chunks opened at once; the worker pool keeps about this many busy. */
const OPENS_IN_FLIGHT = 3;
/** Ranged requests in flight when each sealed chunk is asked for on its own. */
const RANGES_IN_FLIGHT = 3;
/**
 * Times a chunk's ranged request is sent again after a network error, a little later each time:
 * a GET of a range is safe to repeat, and the engine may hold several kept-alive sockets that the
 * server closed while they were idle, each failing once as it is reused; that must not end a
 * download of many chunks.
 */
const RANGE_RETRIES = 4;
const RANGE_RETRY_DELAY_MS = 250;
/** XMLHttpRequest's readyState once the status and headers are in. */
const HEADERS_RECEIVED = 2;
/** A sealed chunk and the flag byte the native read answers after it. */
const CHUNK_BUFFER_SIZE = SEALED_CHUNK_SIZE + 1;
/** Buffers kept for the chunks of one download: those in flight and a few being opened. */
const MOST_KEPT_BUFFERS = RANGES_IN_FLIGHT + OPENS_IN_FLIGHT + 2;

/**
 * The buffers one download's sealed chunks pass through, all kept and used again: a new 10 MiB
 * buffer for every chunk costs the engine more than a copy into it (its pages are taken anew),
 * on the page's own thread. The byte channel reads each chunk into one of a few landing arrays.
 * The engine pins an array whose bytes native code has touched and hands a pinned buffer to a
 * worker only as a copy of its own, so each chunk is copied once into a travelling buffer, which
 * goes to its cipher worker as it is and comes back once the chunk is open. An opened chunk bound
 * for native code is copied into a write array, one for each write that may be under way, used
 * in turn, so its own buffer can go at once.
 */
class ChunkBuffers {
  private readonly landing: ArrayBuffer[] = [];
  private readonly travelling: ArrayBuffer[] = [];
  private readonly writeArrays: (Uint8Array<ArrayBuffer> | null)[];
  private nextWrite = 0;
  private readonly preparing: (() => void)[] = [];

  /** `writes`: how many writes may be under way at once, each started after the one before. */
  constructor(writes = 1) {
    this.writeArrays = new Array<null>(writes).fill(null);
  }

  /**
   * Makes `count` travelling buffers now, one a task, while the first chunks are on their way.
   * The system hands out a new buffer's memory page by page as it is first written, which on
   * some machines costs more than the copy into it: done here, that cost comes while the page
   * waits for the network, not on the first chunks' way to their cipher workers.
   */
  prepareTravelling(count: number): void {
    for (let i = 0; i < count; i++)
      this.beforeFirstChunks(() =>
        ChunkBuffers.keep(this.travelling, touched(new ArrayBuffer(CHUNK_BUFFER_SIZE))),
      );
  }

  /** The same for the first `count` write arrays. */
  prepareWrites(count: number): void {
    for (let turn = 0; turn < Math.min(count, this.writeArrays.length); turn++)
      this.beforeFirstChunks(() => {
        this.writeArrays[turn] ??= new Uint8Array(touched(new ArrayBuffer(CHUNK_SIZE)));
      });
  }

  private beforeFirstChunks(step: () => void): void {
    this.preparing.push(step);
    if (this.preparing.length > 1) return;
    const next = () => {
      this.preparing.shift()?.();
      if (this.preparing.length > 0) setTimeout(next, 0);
    };
    setTimeout(next, 0);
  }

  /** An array for the byte channel to read one chunk into; back by `landed` once read. */
  landingArea(): Uint8Array<ArrayBuffer> {
    return new Uint8Array(this.landing.pop() ?? new ArrayBuffer(CHUNK_BUFFER_SIZE));
  }

  landed(buffer: ArrayBuffer): void {
    ChunkBuffers.keep(this.landing, buffer);
  }

  /** The chunk's bytes in a buffer that can go to a worker as it is. */
  toTravel(bytes: Uint8Array): Uint8Array<ArrayBuffer> {
    const buffer = this.travelling.pop() ?? new ArrayBuffer(CHUNK_BUFFER_SIZE);
    const chunk = new Uint8Array(buffer, 0, bytes.byteLength);
    chunk.set(bytes);
    return chunk;
  }

  /**
   * The opened chunk copied into the next write array, and its own buffer let go. That array was
   * last handed to the write as many writes ago as may be under way: that one has settled.
   */
  toWrite(plain: ArrayBuffer): Uint8Array<ArrayBuffer> {
    const turn = this.nextWrite;
    this.nextWrite = (turn + 1) % this.writeArrays.length;
    let array = this.writeArrays[turn];
    if (!array || array.byteLength < plain.byteLength) {
      array = new Uint8Array(Math.max(plain.byteLength, CHUNK_SIZE));
      this.writeArrays[turn] = array;
    }
    const view = array.subarray(0, plain.byteLength);
    view.set(new Uint8Array(plain));
    releaseBuffer(plain);
    return view;
  }

  /** A travelling buffer back from its cipher worker. */
  giveBack(buffer: ArrayBuffer): void {
    ChunkBuffers.keep(this.travelling, buffer);
  }

  /**
   * Lets the travelling buffers' memory go at once, not at the next collection. The landing
   * arrays are pinned, and letting go of them early would copy them: they wait for the collector.
   */
  clear(): void {
    this.preparing.length = 0;
    this.landing.length = 0;
    this.writeArrays.fill(null);
    for (const buffer of this.travelling.splice(0)) releaseBuffer(buffer);
  }

  private static keep(list: ArrayBuffer[], buffer: ArrayBuffer): void {
    if (buffer.byteLength === CHUNK_BUFFER_SIZE && list.length < MOST_KEPT_BUFFERS)
      list.push(buffer);
  }
}

/** `buffer`, each of its pages written once. */
function touched(buffer: ArrayBuffer): ArrayBuffer {
  new Uint8Array(buffer).fill(0);
  return buffer;
}

/**
 * One streamed answer; one ranged request per sealed chunk by the web view's XMLHttpRequest; or
 * the same ranges read by the shell's native HTTP client and handed over by the byte channel.
 */
export type SealedTransport = 'stream' | 'ranges' | 'native-ranges';

export interface SealedObject {
  url: string;
  /** The sealed size the service recorded; null when it gave none, and then nothing bounds the read. */
  sealedSize: number | null;
  signal?: AbortSignal;
  /** The sealed bytes received so far, as they arrive. */
  onReceived?: (received: number) => void;
  /** How the object is read; by default as one streamed answer. */
  transport?: SealedTransport;
  /** The storage fetch; by default the web view's own. */
  fetch?: typeof fetch;
}

/** The first of the values that can be a sealed size (28 bytes at least), else null. */
export function recordedSealedSize(...values: unknown[]): number | null {
  for (const value of values) {
    const size = typeof value === 'string' && value.trim() !== '' ? Number(value) : value;
    if (typeof size === 'number' && Number.isSafeInteger(size) && size >= CHUNK_OVERHEAD)
      return size;
  }
  return null;
}

/** Sealed chunks of a file of `size` sealed bytes. */
export const sealedChunkCount = (size: number) => Math.max(1, Math.ceil(size / SEALED_CHUNK_SIZE));

// ---- one streamed answer ----

async function* streamedChunks(o: SealedObject): AsyncGenerator<Uint8Array<ArrayBuffer>> {
  const fetchFn = o.fetch ?? webViewFetch;
  const controller = new AbortController();
  const onAbort = () => controller.abort();
  o.signal?.addEventListener('abort', onAbort, { once: true });
  let reader: ReadableStreamDefaultReader<Uint8Array> | null = null;
  let finished = false;
  const failure = () => (o.signal?.aborted ? DOWNLOAD_ABORTED : DOWNLOAD_NETWORK_ERROR);
  try {
    if (o.signal?.aborted) throw DOWNLOAD_ABORTED;
    let response: Response;
    try {
      response = await fetchFn(o.url, { signal: controller.signal });
    } catch {
      throw failure();
    }
    // An error page of the storage (an expired URL answers 403) is no sealed file.
    if (response.status !== 200) {
      await response.body?.cancel().catch(() => undefined);
      throw `${STORAGE_FAILED}${response.status}`;
    }
    const declared = Number(response.headers.get('Content-Length') ?? NaN);
    if (o.sealedSize !== null && declared > o.sealedSize) {
      await response.body?.cancel().catch(() => undefined);
      throw DOWNLOAD_TOO_LONG;
    }
    if (!response.body) {
      // An engine without response streams: each chunk on its own where the size is known.
      if (o.sealedSize !== null) {
        controller.abort();
        yield* rangedChunks(o, o.sealedSize, getRange);
        return;
      }
      yield* splitWhole(new Uint8Array(await response.arrayBuffer()), o);
      return;
    }
    reader = response.body.getReader();
    let chunk = new Uint8Array(SEALED_CHUNK_SIZE);
    let filled = 0;
    let received = 0;
    let yielded = 0;
    for (;;) {
      let read: ReadableStreamReadResult<Uint8Array>;
      try {
        read = await reader.read();
      } catch {
        throw failure();
      }
      if (read.done) break;
      let piece = read.value;
      received += piece.byteLength;
      if (o.sealedSize !== null && received > o.sealedSize) throw DOWNLOAD_TOO_LONG;
      o.onReceived?.(received);
      while (piece.byteLength > 0) {
        const n = Math.min(piece.byteLength, SEALED_CHUNK_SIZE - filled);
        chunk.set(piece.subarray(0, n), filled);
        filled += n;
        piece = piece.subarray(n);
        if (filled === SEALED_CHUNK_SIZE) {
          yielded++;
          yield chunk;
          chunk = new Uint8Array(SEALED_CHUNK_SIZE);
          filled = 0;
        }
      }
    }
    finished = true;
    if (o.sealedSize !== null && received < o.sealedSize) throw DOWNLOAD_TOO_SHORT;
    if (yielded === 0 && filled < CHUNK_OVERHEAD) throw new Error(TOO_SMALL);
    if (filled > 0) yield chunk.slice(0, filled);
  } finally {
    o.signal?.removeEventListener('abort', onAbort);
    if (reader && !finished) await reader.cancel().catch(() => undefined);
    controller.abort();
  }
}

function* splitWhole(
  bytes: Uint8Array<ArrayBuffer>,
  o: SealedObject,
): Generator<Uint8Array<ArrayBuffer>> {
  if (o.sealedSize !== null && bytes.byteLength > o.sealedSize) throw DOWNLOAD_TOO_LONG;
  if (o.sealedSize !== null && bytes.byteLength < o.sealedSize) throw DOWNLOAD_TOO_SHORT;
  if (bytes.byteLength < CHUNK_OVERHEAD) throw new Error(TOO_SMALL);
  o.onReceived?.(bytes.byteLength);
  for (let at = 0; at < bytes.byteLength; at += SEALED_CHUNK_SIZE)
    yield bytes.slice(at, Math.min(bytes.byteLength, at + SEALED_CHUNK_SIZE));
}

// ---- one ranged request per sealed chunk ----

/** One chunk's range [start, end) of the object; `whole` when that chunk is the whole object. */
interface RangeAsk {
  url: string;
  start: number;
  end: number;
  whole: boolean;
  signal: AbortSignal;
  onLoaded: (loaded: number) => void;
  /** Where the range may be read, when the reader can use a buffer given to it. */
  buffers?: ChunkBuffers;
}

/**
 * [start, end) of the object by XMLHttpRequest (the web view's own network stack). The answer
 * must be that range exactly: the transfer is stopped as soon as it brings more.
 */
function getRange(ask: RangeAsk): Promise<Uint8Array<ArrayBuffer>> {
  const { url, start, end, whole, signal, onLoaded } = ask;
  return new Promise((resolve, reject) => {
    if (signal.aborted) return reject(DOWNLOAD_ABORTED);
    const xhr = new XMLHttpRequest();
    let outcome: string | null = null;
    const stop = (reason: string) => {
      outcome = reason;
      xhr.abort();
    };
    const onAbort = () => stop(DOWNLOAD_ABORTED);
    const done = () => signal.removeEventListener('abort', onAbort);
    xhr.open('GET', url);
    xhr.responseType = 'arraybuffer';
    xhr.setRequestHeader('Range', `bytes=${start}-${end - 1}`);
    // A storage that ignores ranges answers the whole object: that is this range only when the
    // object is one chunk. Told by the status, before any of the body is taken.
    const ranged = () => xhr.status === 206 || (xhr.status === 200 && whole);
    xhr.onreadystatechange = () => {
      if (xhr.readyState === HEADERS_RECEIVED && !ranged()) stop(`${STORAGE_FAILED}${xhr.status}`);
    };
    xhr.onprogress = (event) => {
      if (event.loaded > end - start) return stop(DOWNLOAD_TOO_LONG);
      onLoaded(event.loaded);
    };
    xhr.onload = () => {
      done();
      if (!ranged()) return reject(`${STORAGE_FAILED}${xhr.status}`);
      const body = new Uint8Array(xhr.response as ArrayBuffer);
      if (body.byteLength > end - start) return reject(DOWNLOAD_TOO_LONG);
      if (body.byteLength < end - start) return reject(DOWNLOAD_TOO_SHORT);
      onLoaded(body.byteLength);
      resolve(body);
    };
    xhr.onerror = () => {
      done();
      reject(DOWNLOAD_NETWORK_ERROR);
    };
    xhr.onabort = () => {
      done();
      reject(outcome ?? DOWNLOAD_ABORTED);
    };
    signal.addEventListener('abort', onAbort, { once: true });
    xhr.send();
  });
}

/** The same range as `getRange`, read by the shell's native HTTP client, with the same answers. */
async function getRangeNatively(ask: RangeAsk): Promise<Uint8Array<ArrayBuffer>> {
  const { url, start, end, whole, signal, onLoaded, buffers } = ask;
  if (signal.aborted) throw DOWNLOAD_ABORTED;
  const into = buffers?.landingArea();
  let answer: Awaited<ReturnType<typeof readRangeNatively>>;
  try {
    answer = await readRangeNatively(url, start, end, {
      signal,
      accept: (status) => status === 206 || (status === 200 && whole),
      into,
    });
  } catch {
    if (into) buffers?.landed(into.buffer);
    throw signal.aborted ? DOWNLOAD_ABORTED : DOWNLOAD_NETWORK_ERROR;
  }
  let bytes = 'bytes' in answer ? answer.bytes : null;
  if (into && buffers) {
    // The landing array is used again at once: a chunk read into it moves on first.
    if (bytes && bytes.buffer === into.buffer) bytes = buffers.toTravel(bytes);
    buffers.landed(into.buffer);
  }
  if ('refused' in answer) throw `${STORAGE_FAILED}${answer.status}`;
  if (!bytes) throw DOWNLOAD_TOO_LONG;
  if (bytes.byteLength < end - start) throw DOWNLOAD_TOO_SHORT;
  onLoaded(bytes.byteLength);
  return bytes;
}

async function* rangedChunks(
  o: SealedObject,
  size: number,
  read: (ask: RangeAsk) => Promise<Uint8Array<ArrayBuffer>>,
  buffers?: ChunkBuffers,
): AsyncGenerator<Uint8Array<ArrayBuffer>> {
  if (size < CHUNK_OVERHEAD) throw new Error(TOO_SMALL);
  const count = sealedChunkCount(size);
  const controller = new AbortController();
  const onAbort = () => controller.abort();
  o.signal?.addEventListener('abort', onAbort, { once: true });
  if (o.signal?.aborted) controller.abort();
  const loaded = new Map<number, number>();
  let completed = 0;
  const report = () => {
    let received = completed;
    for (const n of loaded.values()) received += n;
    o.onReceived?.(received);
  };
  const inFlight: Promise<Uint8Array<ArrayBuffer>>[] = [];
  let next = 0;
  const start = () => {
    const index = next++;
    const from = index * SEALED_CHUNK_SIZE;
    const to = Math.min(size, from + SEALED_CHUNK_SIZE);
    const ask: RangeAsk = {
      url: o.url,
      start: from,
      end: to,
      whole: count === 1,
      signal: controller.signal,
      onLoaded: (n) => {
        loaded.set(index, n);
        report();
      },
      buffers,
    };
    const attempt = (left: number): Promise<Uint8Array<ArrayBuffer>> =>
      read(ask).catch((error) => {
        if (error !== DOWNLOAD_NETWORK_ERROR || left === 0 || controller.signal.aborted)
          throw error;
        loaded.delete(index);
        const wait = RANGE_RETRY_DELAY_MS * (RANGE_RETRIES - left + 1);
        return new Promise((resolve) => setTimeout(resolve, wait)).then(() => attempt(left - 1));
      });
    const request = attempt(RANGE_RETRIES).then((bytes) => {
      loaded.delete(index);
      completed += bytes.byteLength;
      report();
      return bytes;
    });
    request.catch(() => undefined);
    inFlight.push(request);
  };
  try {
    while (next < count && inFlight.length < RANGES_IN_FLIGHT) start();
    while (inFlight.length > 0) {
      const chunk = await inFlight.shift()!;
      if (next < count) start();
      yield chunk;
    }
  } finally {
    o.signal?.removeEventListener('abort', onAbort);
    controller.abort();
  }
}

function defaultTransport(): SealedTransport {
  if (!isNativeShell()) return 'stream';
  return hasByteChannel() ? 'native-ranges' : 'ranges';
}

/**
 * The sealed chunks of the object in order, each exactly as stored. Inside the shell a file of a
 * known size is asked for chunk by chunk: WebKit's response streams do not wait for their reader,
 * so a stream outruns the opening and the writes and its queue grows with the file, where a few
 * ranged requests in flight hold a few chunks whatever the file's size. Those ranges are read
 * by the shell's own HTTP client where the byte channel can hand them over, into `buffers` when
 * given.
 */
function chunksOf(
  o: SealedObject,
  buffers?: ChunkBuffers,
): AsyncGenerator<Uint8Array<ArrayBuffer>> {
  const transport = o.transport ?? defaultTransport();
  if (o.sealedSize !== null && transport === 'ranges')
    return rangedChunks(o, o.sealedSize, getRange);
  if (o.sealedSize !== null && transport === 'native-ranges') {
    // A file of one chunk has nothing to overlap the preparing with.
    const count = sealedChunkCount(o.sealedSize);
    if (count > 1) buffers?.prepareTravelling(Math.min(count, RANGES_IN_FLIGHT));
    return rangedChunks(o, o.sealedSize, getRangeNatively, buffers);
  }
  return streamedChunks(o);
}

/**
 * The sealed chunks of the object in order, read exactly as a download reads them, into the same
 * few buffers used again: each chunk is the reader's until it asks for the next one.
 */
export async function* sealedChunks(o: SealedObject): AsyncGenerator<Uint8Array<ArrayBuffer>> {
  const buffers = new ChunkBuffers();
  try {
    for await (const chunk of chunksOf(o, buffers)) {
      yield chunk;
      buffers.giveBack(chunk.buffer);
    }
  } finally {
    buffers.clear();
  }
}

// ---- opening as the chunks arrive ----

/**
 * Reads the object and opens each sealed chunk as soon as it is complete, a few at a time, and
 * hands the plain chunks to `write` in order, overlapped with the reading and opening of the next
 * ones; `last` is true for the file's last chunk. Nothing else keeps a chunk, so a file of any
 * size holds a few chunks at once, and each chunk's memory goes back as soon as it is written
 * rather than at the next collection, which in a long download comes late enough to hold
 * hundreds of MiB of written chunks. A `write` that hands the bytes to native code says
 * `toNative`: the engine pins a buffer native code has read and lets go of it only by copying it
 * whole, so such a write gets each chunk copied into an array kept for the writes, and the
 * chunk's own buffer goes at once; its bytes are then the write's only until it settles. Writes
 * are under way one at a time; a `write` that lands its writes in the order they were started
 * may take `writesInFlight` at once, so that a chunk crosses to native code while the one before
 * it is still being written. The first failure (the storage, a chunk that does not open, a
 * write) ends it; by then every write it started has settled.
 */
export async function openSealedStream(
  o: SealedObject,
  key: CryptoKey | PromiseLike<CryptoKey>,
  write: (plain: Uint8Array<ArrayBuffer>, last: boolean) => Promise<void> | void,
  { toNative = false, writesInFlight = 1 }: { toNative?: boolean; writesInFlight?: number } = {},
): Promise<void> {
  // The cipher workers start while the first chunks are read.
  startCipherWorkers();
  // A key still being unwrapped is awaited by the first chunk: a storage refusal comes first.
  const keyReady = Promise.resolve(key);
  keyReady.catch(() => undefined);
  const opening: Opening[] = [];
  // Which chunk is the last is known from the sealed size, where it was recorded; it is written
  // only once the whole answer has been read and checked, and so is every chunk of an answer of
  // unknown size, which waits until the next one comes.
  const count = o.sealedSize === null ? null : sealedChunkCount(o.sealedSize);
  let delivered = 0;
  let held: ArrayBuffer | null = null;
  const writing: Promise<void>[] = [];
  // The chunks' buffers come back from the cipher workers and are read into again.
  const buffers = new ChunkBuffers(writesInFlight);
  const onSpent = (buffer: ArrayBuffer) => buffers.giveBack(buffer);
  // A stop ends it while anything is left to write, also once the transfer itself has ended.
  const written = async (plain: ArrayBuffer, last: boolean) => {
    if (o.signal?.aborted) throw DOWNLOAD_ABORTED;
    if (toNative) return write(buffers.toWrite(plain), last);
    await write(new Uint8Array(plain), last);
    releaseBuffer(plain);
  };
  // A write starts once fewer than `writesInFlight` are under way; a failed one ends it here.
  const startWrite = async (plain: ArrayBuffer, last: boolean) => {
    while (writing.length >= writesInFlight) await writing.shift();
    const started = written(plain, last);
    started.catch(() => undefined);
    writing.push(started);
  };
  const deliver = async (plain: ArrayBuffer) => {
    delivered += 1;
    if (count !== null && delivered < count) return startWrite(plain, false);
    if (held !== null) await startWrite(held, false);
    held = plain;
  };
  try {
    const chunks = chunksOf(o, buffers);
    if (toNative && count !== null && count > 1) buffers.prepareWrites(count);
    for await (const sealed of chunks) {
      // Nothing else holds the chunk: its buffer goes to the cipher worker as it is.
      opening.push(
        new Opening(keyReady.then((k) => decryptChunk(sealed, k, { handOver: true, onSpent }))),
      );
      // Written as soon as it is open, or once the openings in flight are as many as allowed.
      while (opening.length >= OPENS_IN_FLIGHT || opening[0]?.settled)
        await deliver(await opening.shift()!.plain);
    }
    while (opening.length > 0) await deliver(await opening.shift()!.plain);
    if (held !== null) await startWrite(held, true);
    while (writing.length > 0) await writing.shift();
  } catch (error) {
    await Promise.allSettled(writing);
    throw error;
  } finally {
    buffers.clear();
  }
}

/** One chunk being opened, and whether that has ended. */
class Opening {
  settled = false;

  constructor(readonly plain: Promise<ArrayBuffer>) {
    const settle = () => {
      this.settled = true;
    };
    plain.then(settle, settle);
  }
}

/**
 * The plain file as a Blob built from its opened chunks, each a Blob of its own as soon as it is
 * open (a browser keeps large Blobs on disk); the chunks are never joined into one array.
 */
export async function openSealedToBlob(
  o: SealedObject,
  key: CryptoKey | PromiseLike<CryptoKey>,
): Promise<Blob> {
  const parts: Blob[] = [];
  await openSealedStream(o, key, (plain) => {
    parts.push(new Blob([plain]));
  });
  return new Blob(parts);
}
