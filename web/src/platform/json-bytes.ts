// File contents cross the call bridge as JSON arrays of numbers, one per byte. Going through a
// JavaScript array of numbers costs about forty bytes of memory per file byte and minutes for a
// large file, so both directions work on the text's bytes instead: a reply is decoded into a
// Uint8Array while its body streams in, and byte arguments are written as digits straight into
// the request body.

const OPEN = 0x5b; // [
const CLOSE = 0x5d; // ]
const COMMA = 0x2c;
const DIGIT_0 = 0x30;

function isSpace(c: number): boolean {
  return c === 0x20 || c === 0x0a || c === 0x0d || c === 0x09;
}

/**
 * Decodes a JSON array of numbers 0 to 255 (or `null`) from the pieces of a body as they arrive.
 * `sizeHint`, the text's length when known, sizes the buffer so that it rarely moves.
 */
export class JsonByteArrayDecoder {
  #out: Uint8Array<ArrayBuffer>;
  #length = 0;
  #value = 0;
  #digits = 0;
  // 0 before "[", 1 inside the array, 4 after a number and white space, 2 after "]", 3 inside
  // "null" (text kept in #word).
  #state = 0;
  #word = '';
  #afterComma = false;

  constructor(sizeHint = 0) {
    // Random bytes take 3.57 characters each on average ("255," ... "0,"); a little more room
    // than that covers most files without a second buffer.
    this.#out = new Uint8Array(sizeHint > 0 ? Math.ceil(sizeHint / 3.4) + 16 : 65536);
  }

  #fail(what: string): never {
    throw new Error(`invalid byte array in the reply: ${what}`);
  }

  #grow(): void {
    const next = new Uint8Array(Math.max(65536, Math.ceil(this.#out.length * 1.5)));
    next.set(this.#out);
    this.#out = next;
  }

  push(piece: Uint8Array): void {
    let out = this.#out;
    let length = this.#length;
    let value = this.#value;
    let digits = this.#digits;
    let state = this.#state;
    for (let i = 0; i < piece.length; i++) {
      const c = piece[i]!;
      if (state === 1 || state === 4) {
        const d = c - DIGIT_0;
        if (d >= 0 && d <= 9 && state === 1) {
          value = value * 10 + d;
          digits += 1;
          if (value > 255) this.#fail('a number above 255');
          continue;
        }
        if (c === COMMA || c === CLOSE) {
          if (digits === 0) {
            if (c === CLOSE && length === 0 && !this.#afterComma) {
              state = 2;
              continue;
            }
            this.#fail('a missing number');
          }
          if (length === out.length) {
            this.#length = length;
            this.#grow();
            out = this.#out;
          }
          out[length++] = value;
          value = 0;
          digits = 0;
          this.#afterComma = c === COMMA;
          state = c === CLOSE ? 2 : 1;
          continue;
        }
        if (isSpace(c)) {
          if (digits > 0) state = 4;
          continue;
        }
        this.#fail(`the character ${JSON.stringify(String.fromCharCode(c))}`);
      } else if (state === 0) {
        if (c === OPEN) state = 1;
        else if (c === 0x6e) {
          state = 3;
          this.#word = 'n';
        } else if (!isSpace(c)) this.#fail('no array');
      } else if (state === 3) {
        this.#word += String.fromCharCode(c);
        if (!'null'.startsWith(this.#word)) this.#fail('no array');
        if (this.#word === 'null') state = 2;
      } else if (!isSpace(c)) {
        this.#fail('text after the array');
      }
    }
    this.#length = length;
    this.#value = value;
    this.#digits = digits;
    this.#state = state;
  }

  /** The bytes, or null for a `null` reply. */
  finish(): Uint8Array<ArrayBuffer> | null {
    if (this.#state !== 2) this.#fail('the text ended early');
    if (this.#word === 'null') return null;
    // A view when little room is left over; otherwise a copy, so the spare room is freed.
    const spare = this.#out.length - this.#length;
    return spare <= this.#out.length / 8
      ? this.#out.subarray(0, this.#length)
      : this.#out.slice(0, this.#length);
  }
}

/** Reads a streamed body holding a JSON byte array (or null) into bytes as it arrives. */
export async function readJsonByteArray(
  body: ReadableStream<Uint8Array> | null,
  sizeHint = 0,
): Promise<Uint8Array<ArrayBuffer> | null> {
  const decoder = new JsonByteArrayDecoder(sizeHint);
  if (body) {
    const reader = body.getReader();
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      decoder.push(value);
    }
  }
  return decoder.finish();
}

// The digits of every byte value followed by a comma, so each byte is one copy of 2 to 4 bytes.
const DIGITS: Uint8Array[] = Array.from({ length: 256 }, (_, n) =>
  new TextEncoder().encode(`${n},`),
);
const TEXT_LENGTH = Uint8Array.from(DIGITS, (d) => d.length);

/** The exact length of `bytes` written as a JSON array. */
function byteArrayLength(bytes: Uint8Array): number {
  let n = 2;
  for (let i = 0; i < bytes.length; i++) n += TEXT_LENGTH[bytes[i]!]!;
  return bytes.length > 0 ? n - 1 : n;
}

function writeByteArray(out: Uint8Array, at: number, bytes: Uint8Array): number {
  out[at++] = OPEN;
  for (let i = 0; i < bytes.length; i++) {
    const d = DIGITS[bytes[i]!]!;
    out[at] = d[0]!;
    if (d.length > 2) {
      out[at + 1] = d[1]!;
      if (d.length > 3) out[at + 2] = d[2]!;
    }
    at += d.length - 1;
    out[at++] = COMMA;
  }
  if (bytes.length > 0) at -= 1; // the last comma
  out[at++] = CLOSE;
  return at;
}

/** True when some member of `args` is a byte array, which then goes by `encodeJsonWithBytes`. */
export function hasByteMembers(args: unknown): args is Record<string, unknown> {
  if (!args || typeof args !== 'object' || ArrayBuffer.isView(args) || args instanceof ArrayBuffer)
    return false;
  return Object.values(args).some((v) => v instanceof Uint8Array);
}

/**
 * The JSON text of `args` as UTF-8 bytes, every Uint8Array member written as an array of
 * numbers (JSON.stringify would make an object of it). Other members go by JSON.stringify.
 */
export function encodeJsonWithBytes(args: Record<string, unknown>): Uint8Array<ArrayBuffer> {
  const encoder = new TextEncoder();
  const parts: (Uint8Array | { bytes: Uint8Array })[] = [];
  let size = 2;
  let first = true;
  for (const [key, value] of Object.entries(args)) {
    if (value === undefined || typeof value === 'function') continue;
    const head = encoder.encode(`${first ? '' : ','}${JSON.stringify(key)}:`);
    parts.push(head);
    size += head.length;
    first = false;
    if (value instanceof Uint8Array) {
      parts.push({ bytes: value });
      size += byteArrayLength(value);
    } else {
      const text = encoder.encode(JSON.stringify(value) ?? 'null');
      parts.push(text);
      size += text.length;
    }
  }
  const out = new Uint8Array(size);
  let at = 0;
  out[at++] = 0x7b; // {
  for (const part of parts) {
    if (part instanceof Uint8Array) {
      out.set(part, at);
      at += part.length;
    } else {
      at = writeByteArray(out, at, part.bytes);
    }
  }
  out[at] = 0x7d; // }
  return out;
}
