// Byte codecs that put binary values (keys, IVs, salts, sealed texts) into JSON and storage.
// Hex is lower-case without separators; base64 is the standard alphabet with padding, never the
// URL-safe one, because that is what the service and other clients store.

export type Bytes = Uint8Array<ArrayBuffer>;

type ByteSource = ArrayBuffer | ArrayBufferView;

function asBytes(source: ByteSource): Uint8Array {
  if (source instanceof ArrayBuffer) return new Uint8Array(source);
  return new Uint8Array(source.buffer, source.byteOffset, source.byteLength);
}

const HEX_DIGITS = Array.from({ length: 256 }, (_, i) => i.toString(16).padStart(2, '0'));

export function bufferToHex(source: ByteSource): string {
  const bytes = asBytes(source);
  let text = '';
  for (const byte of bytes) text += HEX_DIGITS[byte];
  return text;
}

function hexValue(code: number): number {
  if (code >= 48 && code <= 57) return code - 48; // 0-9
  if (code >= 97 && code <= 102) return code - 87; // a-f
  if (code >= 65 && code <= 70) return code - 55; // A-F
  return -1;
}

/** Lenient: takes every non-overlapping pair of adjacent hex digits, skipping anything else. */
export function hexToBuffer(text: string): Bytes {
  const out: number[] = [];
  for (let i = 0; i < text.length;) {
    const high = hexValue(text.charCodeAt(i));
    const low = i + 1 < text.length ? hexValue(text.charCodeAt(i + 1)) : -1;
    if (high >= 0 && low >= 0) {
      out.push(high * 16 + low);
      i += 2;
    } else {
      i += 1;
    }
  }
  if (out.length === 0) throw new Error('hexToBuffer: input is not a hex string');
  return Uint8Array.from(out);
}

/** True for exactly `bytes` bytes as hex digits and nothing else (the form of server salts). */
export function isHexOfLength(text: unknown, bytes: number): text is string {
  return typeof text === 'string' && text.length === bytes * 2 && /^[0-9a-fA-F]*$/.test(text);
}

// String.fromCharCode takes its bytes as arguments; slices keep the argument list short.
const BASE64_SLICE = 0x8000;

export function bufferToBase64(source: ByteSource): string {
  const bytes = asBytes(source);
  let binary = '';
  for (let i = 0; i < bytes.length; i += BASE64_SLICE) {
    binary += String.fromCharCode(...bytes.subarray(i, i + BASE64_SLICE));
  }
  return btoa(binary);
}

/** Invalid input fails with the platform decoder's own error. */
export function base64ToBytes(text: string): Bytes {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

export function blobToDataUrl(blob: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(reader.result as string);
    reader.onerror = () =>
      reject(reader.error ?? new Error('blobToDataUrl: the blob could not be read'));
    reader.readAsDataURL(blob);
  });
}

export function randomBytes(length: number): Bytes {
  return crypto.getRandomValues(new Uint8Array(length));
}
