// The streamed opening of a sealed file against storage answers made here: pieces that do not
// fall on chunk boundaries, answers longer or shorter than the recorded size, a chunk that does
// not open, a stopped transfer, and the few chunks held however slowly the file is written.
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { encryptFile, generateItemKey, SEALED_CHUNK_SIZE, CHUNK_SIZE } from '../crypto/sealed';
import { deferred, installFakeShell } from '../platform/fake-shell.test-support';
import {
  DOWNLOAD_ABORTED,
  DOWNLOAD_NETWORK_ERROR,
  DOWNLOAD_TOO_LONG,
  DOWNLOAD_TOO_SHORT,
  openSealedStream,
  openSealedToBlob,
  recordedSealedSize,
  sealedChunks,
  STORAGE_FAILED,
  type SealedObject,
} from './sealed-stream';

const MIB = 1024 * 1024;
// Opening a few 10 MiB chunks takes seconds on a loaded machine: a wait's limit only catches a hang.
const PATIENTLY = { timeout: 60_000 };
let key: CryptoKey;
let plain: Uint8Array<ArrayBuffer>;
let sealed: Uint8Array<ArrayBuffer>;

beforeAll(async () => {
  key = await generateItemKey();
  // Two full chunks and a short third.
  plain = new Uint8Array(2 * CHUNK_SIZE + 12345);
  for (let at = 0; at < plain.length; at += 65536)
    crypto.getRandomValues(plain.subarray(at, Math.min(plain.length, at + 65536)));
  sealed = new Uint8Array(await (await encryptFile(new Blob([plain]), key)).arrayBuffer());
});

interface Served {
  /** Bytes the storage has handed out so far (pulled by the reader). */
  pulled: () => number;
  fetch: typeof fetch;
}

/**
 * A storage that answers `body` in pieces of `piece` bytes, each only when the reader asks for
 * it, with the Content-Length given (or none).
 */
function storage(
  body: Uint8Array,
  {
    piece = 3 * MIB + 17,
    status = 200,
    length = body.length as number | null,
  }: { piece?: number; status?: number; length?: number | null } = {},
): Served {
  let pulled = 0;
  const fetchFn = (async (_url: RequestInfo | URL, init?: RequestInit) => {
    const signal = init?.signal;
    if (signal?.aborted) throw new DOMException('aborted', 'AbortError');
    let at = 0;
    const stream = new ReadableStream<Uint8Array>(
      {
        pull(controller) {
          if (signal?.aborted) return controller.error(new DOMException('aborted', 'AbortError'));
          if (at >= body.length) return controller.close();
          const next = body.slice(at, Math.min(body.length, at + piece));
          at += next.length;
          pulled = at;
          controller.enqueue(next);
        },
      },
      { highWaterMark: 0 },
    );
    const headers = new Headers();
    if (length !== null) headers.set('Content-Length', String(length));
    return new Response(stream, { status, headers });
  }) as typeof fetch;
  return { pulled: () => pulled, fetch: fetchFn };
}

const object = (served: Served, extra: Partial<SealedObject> = {}): SealedObject => ({
  url: 'http://bucket.test/vault/object',
  sealedSize: sealed.length,
  fetch: served.fetch,
  ...extra,
});

/** Opens into a list of writes; answers them with their `last` flags, or the failure. */
async function writesOf(o: SealedObject): Promise<{ written: Uint8Array[]; lasts: boolean[] }> {
  const written: Uint8Array[] = [];
  const lasts: boolean[] = [];
  await openSealedStream(o, key, (chunk, last) => {
    written.push(new Uint8Array(chunk));
    lasts.push(last);
  });
  return { written, lasts };
}

// Large arrays are compared as bytes: the matchers walk them index by index.
const same = (a: Uint8Array, b: Uint8Array) => Buffer.from(a).equals(Buffer.from(b));

const joined = (parts: Uint8Array[]) => {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
};

describe('openSealedStream', () => {
  it.each([
    ['pieces across chunk boundaries', 3 * MIB + 17],
    ['one byte at the end of a piece', SEALED_CHUNK_SIZE + 1],
    ['one answer piece', 64 * MIB],
  ])('opens every chunk in order from %s, the last one marked', async (_how, piece) => {
    const { written, lasts } = await writesOf(object(storage(sealed, { piece })));
    expect(written.map((w) => w.length)).toEqual([CHUNK_SIZE, CHUNK_SIZE, 12345]);
    expect(lasts).toEqual([false, false, true]);
    expect(same(joined(written), plain)).toBe(true);
  });

  it('hands a write for native code each chunk copied into one kept array, the last one short', async () => {
    const copies: Uint8Array[] = [];
    const arrays = new Set<ArrayBuffer>();
    await openSealedStream(
      object(storage(sealed)),
      key,
      (chunk) => {
        // Read while the write lasts: the next chunk is copied into the same array.
        copies.push(chunk.slice());
        arrays.add(chunk.buffer);
      },
      { toNative: true },
    );
    expect(copies.map((c) => c.length)).toEqual([CHUNK_SIZE, CHUNK_SIZE, 12345]);
    expect(same(joined(copies), plain)).toBe(true);
    expect(arrays.size).toBe(1);
  });

  it('keeps two writes under way, in order, each in its own array until it settles', async () => {
    const writes: { bytes: Uint8Array<ArrayBuffer>; copy: Uint8Array; last: boolean }[] = [];
    const replies: (() => void)[] = [];
    let underWay = 0;
    let most = 0;
    const opened = openSealedStream(
      object(storage(sealed)),
      key,
      (bytes, last) => {
        writes.push({ bytes, copy: bytes.slice(), last });
        most = Math.max(most, ++underWay);
        return new Promise<void>((resolve) =>
          replies.push(() => {
            underWay -= 1;
            resolve();
          }),
        );
      },
      { toNative: true, writesInFlight: 2 },
    );
    // The second chunk goes while the first is still being written; the third waits for it.
    await vi.waitFor(() => expect(writes.length).toBe(2), PATIENTLY);
    replies.shift()!();
    await vi.waitFor(() => expect(writes.length).toBe(3), PATIENTLY);
    while (replies.length > 0) replies.shift()!();
    await opened;
    expect(most).toBe(2);
    expect(writes.map((w) => w.last)).toEqual([false, false, true]);
    expect(same(joined(writes.map((w) => w.copy)), plain)).toBe(true);
    expect(new Set(writes.map((w) => w.bytes.buffer)).size).toBe(2);
    // The first array was used again for the third chunk only once the first write had settled.
    expect(writes[0]!.bytes.buffer).toBe(writes[2]!.bytes.buffer);
  });

  it('builds a Blob of the opened chunks without a recorded size too', async () => {
    const blob = await openSealedToBlob(object(storage(sealed), { sealedSize: null }), key);
    expect(same(new Uint8Array(await blob.arrayBuffer()), plain)).toBe(true);
  });

  it('reports the sealed bytes as they arrive', async () => {
    const seen: number[] = [];
    await writesOf(object(storage(sealed), { onReceived: (n) => seen.push(n) }));
    expect(seen.at(-1)).toBe(sealed.length);
    expect(seen).toEqual([...seen].sort((a, b) => a - b));
  });

  it('holds a few chunks however slowly they are written', async () => {
    const served = storage(sealed, { piece: MIB });
    let written = 0;
    let ahead = 0;
    await openSealedStream(object(served), key, async (chunk) => {
      ahead = Math.max(ahead, served.pulled() - written);
      await new Promise((r) => setTimeout(r, 50));
      written += chunk.byteLength + 28;
    });
    // A chunk being written, one waiting to learn whether it is the last, the openings in
    // flight, and the one being read.
    expect(ahead).toBeLessThanOrEqual(6 * SEALED_CHUNK_SIZE);
    expect(written).toBe(sealed.length);
  });

  const extended = () => {
    const longer = new Uint8Array(sealed.length + 40 * MIB);
    longer.set(sealed);
    return longer;
  };
  it.each([
    ['longer than recorded, saying so', () => storage(extended()), DOWNLOAD_TOO_LONG],
    [
      'longer than recorded, chunked',
      () => storage(extended(), { length: null }),
      DOWNLOAD_TOO_LONG,
    ],
    // Cut at a chunk boundary the chunks that came all open: only the size tells.
    [
      'cut after a whole chunk',
      () => storage(sealed.slice(0, SEALED_CHUNK_SIZE), { length: null }),
      DOWNLOAD_TOO_SHORT,
    ],
    [
      'an error page',
      () => storage(new TextEncoder().encode('<Error/>'), { status: 403 }),
      `${STORAGE_FAILED}403`,
    ],
  ])('fails an answer %s, having read no more than the file', async (_how, make, failure) => {
    const served = make();
    await expect(writesOf(object(served))).rejects.toBe(failure);
    expect(served.pulled()).toBeLessThanOrEqual(sealed.length + 3 * MIB + 17);
  });

  it('a chunk that does not open ends it with the cipher error, after the chunks before it', async () => {
    const damaged = sealed.slice();
    damaged[SEALED_CHUNK_SIZE + 100]! ^= 1;
    const written: number[] = [];
    await expect(
      openSealedStream(object(storage(damaged)), key, (chunk) => {
        written.push(chunk.byteLength);
      }),
    ).rejects.toMatchObject({ name: 'OperationError' });
    expect(written).toEqual([CHUNK_SIZE].slice(0, written.length));
  });

  it.each([
    [
      'a sealed file of less than one chunk overhead',
      27,
      'decryptFile: input is too small to contain a chunk',
    ],
    [
      'trailing bytes too short for a chunk',
      SEALED_CHUNK_SIZE + 10,
      'decryptFile: corrupted input (trailing bytes too short)',
    ],
  ])('%s fails with the sealed format error', async (_how, size, text) => {
    const body = sealed.slice(0, size);
    await expect(writesOf(object(storage(body), { sealedSize: null }))).rejects.toThrow(text);
  });

  it('a stop during the transfer ends it as aborted, and a failing write ends it with its error', async () => {
    const controller = new AbortController();
    await expect(
      openSealedStream(
        object(storage(sealed, { piece: MIB }), { signal: controller.signal }),
        key,
        () => controller.abort(),
      ),
    ).rejects.toBe(DOWNLOAD_ABORTED);
    const full = new Error('No space left on device');
    await expect(
      openSealedStream(object(storage(sealed)), key, () => {
        throw full;
      }),
    ).rejects.toBe(full);
    const refused = (async () => {
      throw new TypeError('Failed to fetch');
    }) as unknown as typeof fetch;
    await expect(writesOf({ ...object(storage(sealed)), fetch: refused })).rejects.toBe(
      DOWNLOAD_NETWORK_ERROR,
    );
  });
});

describe('recordedSealedSize', () => {
  it.each([
    [[1234, 99], 1234],
    [[0, '5000'], 5000],
    [[undefined, null, 27, -5, 1.5, 'x'], null],
    [[28], 28],
  ] as [unknown[], number | null][])('of %j is %s', (values, size) => {
    expect(recordedSealedSize(...values)).toBe(size);
  });
});

type RangeAnswer = { status: number; body: Uint8Array } | 'network error';

/** Storage answers to one range that fail a ranged read, read either way, and their failures. */
const RANGE_FAILURES: [string, (start: number, end: number) => RangeAnswer, string][] = [
  [
    'a range answered with more than was asked',
    (start, end) => ({ status: 206, body: new Uint8Array(end - start + 5 * MIB) }),
    DOWNLOAD_TOO_LONG,
  ],
  [
    'a range answered short',
    (start, end) => ({ status: 206, body: sealed.slice(start, end - 1) }),
    DOWNLOAD_TOO_SHORT,
  ],
  [
    'a storage that ignores ranges, for a file of several chunks',
    () => ({ status: 200, body: sealed }),
    `${STORAGE_FAILED}200`,
  ],
  ['an expired URL', () => ({ status: 403, body: new Uint8Array(10) }), `${STORAGE_FAILED}403`],
];

describe('one ranged request per sealed chunk', () => {
  /** A stand-in of XMLHttpRequest serving `sealed` by range, or what `answer` makes of a range. */
  function rangedStorage(
    answer: (start: number, end: number) => RangeAnswer = (start, end) => ({
      status: 206,
      body: sealed.slice(start, end),
    }),
  ) {
    const asked: string[] = [];
    class FakeXhr {
      static HEADERS_RECEIVED = 2;
      readyState = 0;
      status = 0;
      response: ArrayBuffer | null = null;
      responseType = '';
      onreadystatechange: (() => void) | null = null;
      onprogress: ((e: { loaded: number }) => void) | null = null;
      onload: (() => void) | null = null;
      onerror: (() => void) | null = null;
      onabort: (() => void) | null = null;
      #range = '';
      #aborted = false;
      open() {}
      setRequestHeader(name: string, value: string) {
        if (name === 'Range') this.#range = value;
      }
      abort() {
        this.#aborted = true;
        this.onabort?.();
      }
      send() {
        asked.push(this.#range);
        const [, from, to] = /bytes=(\d+)-(\d+)/.exec(this.#range)!;
        const answered = answer(Number(from), Number(to) + 1);
        setTimeout(() => {
          if (answered === 'network error') {
            this.readyState = 4;
            this.onerror?.();
            return;
          }
          const { status, body } = answered;
          this.status = status;
          this.readyState = 2;
          this.onreadystatechange?.();
          // Progress a MiB at a time, as a transfer reports it.
          for (let loaded = MIB; loaded < body.length && !this.#aborted; loaded += MIB)
            this.onprogress?.({ loaded });
          if (this.#aborted) return;
          this.readyState = 4;
          this.response = body.slice().buffer;
          this.onload?.();
        }, 0);
      }
    }
    return { asked, Xhr: FakeXhr };
  }

  const withXhr = async <T>(Xhr: unknown, run: () => Promise<T>): Promise<T> => {
    const original = globalThis.XMLHttpRequest;
    globalThis.XMLHttpRequest = Xhr as typeof XMLHttpRequest;
    try {
      return await run();
    } finally {
      globalThis.XMLHttpRequest = original;
    }
  };

  it('asks for each sealed chunk exactly and opens the file from them', async () => {
    const { asked, Xhr } = rangedStorage();
    const blob = await withXhr(Xhr, () =>
      openSealedToBlob(object(storage(sealed), { transport: 'ranges' }), key),
    );
    expect(same(new Uint8Array(await blob.arrayBuffer()), plain)).toBe(true);
    expect(asked).toEqual([
      `bytes=0-${SEALED_CHUNK_SIZE - 1}`,
      `bytes=${SEALED_CHUNK_SIZE}-${2 * SEALED_CHUNK_SIZE - 1}`,
      `bytes=${2 * SEALED_CHUNK_SIZE}-${sealed.length - 1}`,
    ]);
  });

  it('asks again for a range whose request failed on the network, up to four times', async () => {
    const failures = new Map<number, number>();
    const flaky = (failing: number) => (start: number, end: number) => {
      const seen = failures.get(start) ?? 0;
      failures.set(start, seen + 1);
      return start === SEALED_CHUNK_SIZE && seen < failing
        ? ('network error' as const)
        : { status: 206, body: sealed.slice(start, end) };
    };
    const fourTimes = rangedStorage(flaky(4));
    const blob = await withXhr(fourTimes.Xhr, () =>
      openSealedToBlob(object(storage(sealed), { transport: 'ranges' }), key),
    );
    expect(same(new Uint8Array(await blob.arrayBuffer()), plain)).toBe(true);
    expect(failures.get(SEALED_CHUNK_SIZE)).toBe(5);

    failures.clear();
    const always = rangedStorage(flaky(5));
    await expect(
      withXhr(always.Xhr, () => writesOf(object(storage(sealed), { transport: 'ranges' }))),
    ).rejects.toBe(DOWNLOAD_NETWORK_ERROR);
    expect(failures.get(SEALED_CHUNK_SIZE)).toBe(5);
  });

  it.each(RANGE_FAILURES)('fails %s', async (_how, answer, failure) => {
    const { Xhr } = rangedStorage(answer);
    await expect(
      withXhr(Xhr, () => writesOf(object(storage(sealed), { transport: 'ranges' }))),
    ).rejects.toBe(failure);
  });
});

describe("the same ranges read by the shell's HTTP client", () => {
  afterEach(() => vi.unstubAllGlobals());

  /**
   * The shell's HTTP plugin serving `sealed` by range, or what `answer` makes of a range; a
   * whole-body read answers the body and flag 1, or flag 2 alone past the bytes asked for.
   */
  function nativeStorage(
    answer: (start: number, end: number) => RangeAnswer = (start, end) => ({
      status: 206,
      body: sealed.slice(start, end),
    }),
    /** What the answer to the range starting at `start` waits for before it leaves the shell. */
    sendWaits: (start: number) => Promise<unknown> = () => Promise.resolve(),
  ) {
    const ranges = new Map<number, [number, number]>();
    const bodies = new Map<number, Uint8Array>();
    let next = 0;
    const shell = installFakeShell({
      'plugin:http|fetch': (args) => {
        const headers = (args as { clientConfig: { headers: [string, string][] } }).clientConfig
          .headers;
        const [, from, to] = /bytes=(\d+)-(\d+)/.exec(headers[0]![1])!;
        ranges.set(++next, [Number(from), Number(to) + 1]);
        return next;
      },
      'plugin:http|fetch_send': async (args) => {
        const rid = (args as { rid: number }).rid;
        await sendWaits(ranges.get(rid)![0]);
        const answered = answer(...ranges.get(rid)!);
        if (answered === 'network error') throw 'request failed: connection refused';
        bodies.set(rid + 1000, answered.body);
        return { status: answered.status, statusText: '', url: '', headers: [], rid: rid + 1000 };
      },
      'plugin:http|fetch_read_body': (args, options) => {
        const { rid, wholeUpTo } = args as { rid: number; wholeUpTo: number };
        const body = bodies.get(rid)!;
        if (body.length > wholeUpTo) return Uint8Array.of(2);
        // As the web-process extension does: into the offered array when the reply fits there.
        const into = (options as { into?: Uint8Array }).into;
        const reply =
          into && into.length > body.length
            ? into.subarray(0, body.length + 1)
            : new Uint8Array(body.length + 1);
        reply.set(body);
        reply[body.length] = 1;
        return reply;
      },
      'plugin:http|fetch_cancel': () => null,
      'plugin:http|fetch_cancel_body': () => null,
    });
    const asked = () =>
      shell.calls
        .filter((c) => c.command === 'plugin:http|fetch')
        .map((c) => (c.args as { clientConfig: { headers: [string, string][] } }).clientConfig)
        .map((config) => config.headers[0]![1]);
    return { shell, asked };
  }

  it('is how the shell reads a file of a known size: each chunk whole, by the byte channel', async () => {
    const { shell, asked } = nativeStorage();
    // No transport named: inside the shell with the byte channel this is the way.
    const blob = await openSealedToBlob(
      { url: 'http://bucket.test/o', sealedSize: sealed.length },
      key,
    );
    expect(same(new Uint8Array(await blob.arrayBuffer()), plain)).toBe(true);
    expect(asked()).toEqual([
      `bytes=0-${SEALED_CHUNK_SIZE - 1}`,
      `bytes=${SEALED_CHUNK_SIZE}-${2 * SEALED_CHUNK_SIZE - 1}`,
      `bytes=${2 * SEALED_CHUNK_SIZE}-${sealed.length - 1}`,
    ]);
    const reads = shell.calls.filter((c) => c.command === 'plugin:http|fetch_read_body');
    expect(reads.map((c) => (c.args as { wholeUpTo: number }).wholeUpTo)).toEqual([
      SEALED_CHUNK_SIZE,
      SEALED_CHUNK_SIZE,
      sealed.length - 2 * SEALED_CHUNK_SIZE,
    ]);
    // Each offers a buffer of a whole chunk and its flag byte for the reply.
    for (const read of reads)
      expect(read.options).toEqual({ byteChannel: true, into: expect.any(Uint8Array) });
    const offered = reads.map((c) => (c.options as { into: Uint8Array }).into);
    expect(offered.map((into) => into.buffer.byteLength)).toEqual(
      offered.map(() => SEALED_CHUNK_SIZE + 1),
    );
  });

  /** A file of eight chunks, plain and sealed, served by the shell's HTTP plugin. */
  async function manyChunks() {
    const many = new Uint8Array(7 * CHUNK_SIZE + 99);
    for (let at = 0; at < many.length; at += 65536)
      crypto.getRandomValues(many.subarray(at, Math.min(many.length, at + 65536)));
    const manySealed = new Uint8Array(
      await (await encryptFile(new Blob([many]), key)).arrayBuffer(),
    );
    const { shell } = nativeStorage((start, end) => ({
      status: 206,
      body: manySealed.slice(start, end),
    }));
    const offeredBuffers = () =>
      shell.calls
        .filter((c) => c.command === 'plugin:http|fetch_read_body')
        .map((c) => (c.options as { into: Uint8Array }).into.buffer);
    return { many, manySealed, offeredBuffers };
  }

  it('reads the chunks into buffers given back once each is open: fewer buffers than chunks', async () => {
    const { many, manySealed, offeredBuffers } = await manyChunks();
    // Each offered buffer as the writes see it: the bytes must not change under a write.
    const written: Uint8Array<ArrayBuffer>[] = [];
    await openSealedStream(
      { url: 'http://bucket.test/o', sealedSize: manySealed.length, transport: 'native-ranges' },
      key,
      (bytes) => {
        written.push(new Uint8Array(bytes.slice(0)));
      },
    );
    const joined = new Uint8Array(await new Blob(written).arrayBuffer());
    expect(same(joined, many)).toBe(true);
    expect(offeredBuffers()).toHaveLength(8);
    expect(new Set(offeredBuffers()).size).toBeLessThan(8);
  });

  it('hands a reader of the sealed chunks alone each one as stored, through the same few buffers', async () => {
    const { manySealed, offeredBuffers } = await manyChunks();
    const chunks: Uint8Array<ArrayBuffer>[] = [];
    const handedOut = new Set<ArrayBuffer>();
    for await (const chunk of sealedChunks({
      url: 'http://bucket.test/o',
      sealedSize: manySealed.length,
      transport: 'native-ranges',
    })) {
      chunks.push(chunk.slice());
      handedOut.add(chunk.buffer);
    }
    expect(same(new Uint8Array(await new Blob(chunks).arrayBuffer()), manySealed)).toBe(true);
    expect(chunks.map((c) => c.length)).toEqual([
      ...Array<number>(7).fill(SEALED_CHUNK_SIZE),
      manySealed.length - 7 * SEALED_CHUNK_SIZE,
    ]);
    expect(handedOut.size).toBeLessThan(8);
    expect(new Set(offeredBuffers()).size).toBeLessThan(8);
  });

  it.each([
    ...RANGE_FAILURES,
    ['a network that keeps failing', (): RangeAnswer => 'network error', DOWNLOAD_NETWORK_ERROR],
  ] as const)('fails %s', async (_how, answer, failure) => {
    const { shell } = nativeStorage(answer);
    await expect(
      writesOf({
        url: 'http://bucket.test/o',
        sealedSize: sealed.length,
        transport: 'native-ranges',
      }),
    ).rejects.toBe(failure);
    // A refused status is never read: its body is let go.
    if (failure.startsWith(STORAGE_FAILED)) {
      expect(shell.commands()).toContain('plugin:http|fetch_cancel_body');
      expect(shell.commands()).not.toContain('plugin:http|fetch_read_body');
    }
  });

  it('a failing chunk leaves no answer of the next ones unread: each is cancelled once it arrives', async () => {
    // The next ranges' answers are on their way when the first fails; nothing would ever read
    // them, and each unread body holds one of the shell's few connections to the storage.
    const onTheirWay = deferred();
    const { shell } = nativeStorage(
      (start, end) => ({
        status: 206,
        body: start === 0 ? new Uint8Array(end - start + 1) : sealed.slice(start, end),
      }),
      (start) => (start === 0 ? Promise.resolve() : onTheirWay.promise),
    );
    await expect(writesOf({ url: 'http://bucket.test/o', sealedSize: sealed.length })).rejects.toBe(
      DOWNLOAD_TOO_LONG,
    );
    onTheirWay.resolve(undefined);
    const cancelledBodies = () =>
      shell.calls
        .filter((c) => c.command === 'plugin:http|fetch_cancel_body')
        .map((c) => (c.args as { rid: number }).rid);
    await vi.waitFor(() => expect(cancelledBodies().sort()).toEqual([1002, 1003]), PATIENTLY);
  });

  it('a stop ends it as aborted and cancels what is in flight', async () => {
    const controller = new AbortController();
    const { shell } = nativeStorage((start, end) => {
      if (start > 0) controller.abort();
      return { status: 206, body: sealed.slice(start, end) };
    });
    await expect(
      writesOf({
        url: 'http://bucket.test/o',
        sealedSize: sealed.length,
        signal: controller.signal,
      }),
    ).rejects.toBe(DOWNLOAD_ABORTED);
    expect(shell.commands().some((c) => c.startsWith('plugin:http|fetch_cancel'))).toBe(true);
  });
});
