// The text form of a row's sealed fields: JSON in the Typeson dialect (its "builtin" preset) that
// the published NaCl-secretbox middleware for Dexie writes, so rows sealed by either side open on
// the other. Plain JSON values pass as they are; values JSON cannot carry (undefined, NaN and the
// infinities, dates, byte arrays and buffers, holes in arrays, a second reference to one object)
// are written as JSON stand-ins and named, by key path, in a "$types" member. Every array is named
// there too, as that dialect does.
//
// Values that dialect would silently turn into {} (Blob, File, Map, class instances, ...) are
// refused here instead: a row must never lose a field on its way into storage.
//
// Pure functions; no state.

import { base64ToBytes, bufferToBase64 } from './codecs';

type Json = null | boolean | number | string | Json[] | { [key: string]: Json };

function escapeComponent(key: string): string {
  return key.replace(/~/g, '~0').replace(/\./g, '~1');
}

function unescapeComponent(key: string): string {
  return key.replace(/~1/g, '.').replace(/~0/g, '~');
}

function childPath(path: string, key: string): string {
  return path ? `${path}.${escapeComponent(key)}` : escapeComponent(key);
}

function isPlainObject(value: object): boolean {
  const proto = Object.getPrototypeOf(value);
  return proto === null || proto === Object.prototype;
}

function typeTag(value: object): string {
  return Object.prototype.toString.call(value).slice(8, -1);
}

interface EncodeState {
  types: Record<string, string>;
  seen: Map<object, string>;
  buffers: ArrayBuffer[];
}

function encodeNumber(value: number, path: string, state: EncodeState): Json {
  if (Number.isNaN(value)) {
    state.types[path] = 'nan';
    return 'NaN';
  }
  if (value === Infinity) {
    state.types[path] = 'infinity';
    return 'Infinity';
  }
  if (value === -Infinity) {
    state.types[path] = 'negativeInfinity';
    return '-Infinity';
  }
  return value;
}

function encodeBuffer(buffer: ArrayBuffer, state: EncodeState): Json {
  const index = state.buffers.indexOf(buffer);
  if (index >= 0) return { index };
  state.buffers.push(buffer);
  return bufferToBase64(buffer);
}

function encodeValue(value: unknown, path: string, state: EncodeState): Json {
  switch (typeof value) {
    case 'string':
    case 'boolean':
      return value;
    case 'number':
      return encodeNumber(value, path, state);
    case 'undefined':
      state.types[path] = 'undef';
      return 0;
    case 'object':
      break;
    default:
      throw new TypeError(`Cannot store a value of type ${typeof value} in a sealed row.`);
  }
  if (value === null) return null;

  const earlier = state.seen.get(value);
  if (earlier !== undefined) {
    state.types[path] = '#';
    return `#${earlier}`;
  }
  state.seen.set(value, path);

  if (Array.isArray(value)) {
    const extraKeys = Object.keys(value).some((key) => String(Number.parseInt(key)) !== key);
    if (extraKeys) throw new TypeError('Cannot store an array with named members in a sealed row.');
    state.types[path] = 'arrayNonindexKeys';
    const out: Json[] = new Array<Json>(value.length);
    for (const key of Object.keys(value)) {
      out[Number(key)] = encodeValue(value[Number(key)], childPath(path, key), state);
    }
    // Holes are written after the present elements, as the dialect visits them.
    for (let i = 0; i < value.length; i++) {
      if (!(i in value)) {
        state.types[childPath(path, String(i))] = 'sparseUndefined';
        out[i] = 0;
      }
    }
    return out;
  }

  const tag = typeTag(value);
  if (tag === 'Date') {
    state.types[path] = 'date';
    const time = (value as Date).getTime();
    return Number.isNaN(time) ? 'NaN' : time;
  }
  if (tag === 'ArrayBuffer') {
    state.types[path] = 'arraybuffer';
    return encodeBuffer(value as ArrayBuffer, state);
  }
  if (tag === 'Uint8Array') {
    const bytes = value as Uint8Array;
    const { byteOffset, length } = bytes;
    const index = state.buffers.indexOf(bytes.buffer as ArrayBuffer);
    state.types[path] = 'uint8array';
    if (index >= 0) return { index, byteOffset, length };
    state.buffers.push(bytes.buffer as ArrayBuffer);
    return { encoded: bufferToBase64(bytes.buffer as ArrayBuffer), byteOffset, length };
  }
  if (!isPlainObject(value)) {
    throw new TypeError(`Cannot store a value of type ${tag} in a sealed row.`);
  }

  const out: Record<string, Json> = {};
  for (const [key, member] of Object.entries(value)) {
    out[key] = encodeValue(member, childPath(path, key), state);
  }
  return out;
}

/** The text that is sealed for `value` (a row's sealed fields, or any supported value). */
export function encodeSealedValue(value: unknown): string {
  const state: EncodeState = { types: {}, seen: new Map(), buffers: [] };
  const encoded = encodeValue(value, '', state);
  const named = Object.keys(state.types).length > 0;
  const isObject = encoded !== null && typeof encoded === 'object' && !Array.isArray(encoded);
  const ownTypes = isObject && Object.prototype.hasOwnProperty.call(encoded, '$types');
  if (named) {
    if (!isObject || ownTypes) {
      return JSON.stringify({ $: encoded, $types: { $: state.types } });
    }
    return JSON.stringify({ ...(encoded as Record<string, Json>), $types: state.types });
  }
  if (ownTypes) return JSON.stringify({ $: encoded, $types: true });
  return JSON.stringify(encoded);
}

type Container = Record<string, unknown> | unknown[];

function reviveBuffer(stored: unknown, buffers: ArrayBuffer[]): ArrayBuffer {
  if (typeof stored === 'string') {
    const buffer = base64ToBytes(stored).slice().buffer as ArrayBuffer;
    buffers.push(buffer);
    return buffer;
  }
  const index = (stored as { index?: unknown } | null)?.index;
  if (typeof index === 'number' && buffers[index]) return buffers[index];
  throw new Error('Sealed row: a byte buffer reference is broken.');
}

function reviveBytes(stored: unknown, buffers: ArrayBuffer[]): Uint8Array {
  const form = stored as {
    encoded?: unknown;
    index?: unknown;
    byteOffset?: unknown;
    length?: unknown;
  };
  if (form === null || typeof form !== 'object') throw new Error('Sealed row: bad byte array.');
  let buffer: ArrayBuffer | undefined;
  if (typeof form.encoded === 'string') {
    buffer = base64ToBytes(form.encoded).slice().buffer as ArrayBuffer;
    buffers.push(buffer);
  } else if (typeof form.index === 'number') {
    buffer = buffers[form.index];
  }
  if (!buffer || typeof form.byteOffset !== 'number' || typeof form.length !== 'number') {
    throw new Error('Sealed row: bad byte array.');
  }
  return new Uint8Array(buffer, form.byteOffset, form.length);
}

function reviveArray(stored: unknown): unknown[] {
  if (Array.isArray(stored)) return stored;
  const out: unknown[] = [];
  for (const [key, member] of Object.entries(stored as Record<string, unknown>)) {
    if (key === 'length') out.length = Number(member);
    else (out as unknown as Record<string, unknown>)[key] = member;
  }
  return out;
}

function reviveLeaf(type: string, stored: unknown, buffers: ArrayBuffer[]): unknown {
  switch (type) {
    case 'arrayNonindexKeys':
      return reviveArray(stored);
    case 'nan':
      return Number.NaN;
    case 'infinity':
      return Infinity;
    case 'negativeInfinity':
      return -Infinity;
    case 'date':
      return new Date(stored === 'NaN' ? Number.NaN : (stored as number));
    case 'arraybuffer':
      return reviveBuffer(stored, buffers);
    case 'uint8array':
      return reviveBytes(stored, buffers);
    default:
      throw new Error(`Sealed row: unsupported stored type "${type}".`);
  }
}

function splitPath(path: string): string[] {
  return path === '' ? [] : path.split('.').map(unescapeComponent);
}

// The container holding the value at `path` and that value's key in it.
function locate(root: { value: unknown }, path: string): { parent: Container; key: string } {
  const parts = splitPath(path);
  if (parts.length === 0) return { parent: root as unknown as Container, key: 'value' };
  let node: unknown = root.value;
  for (const part of parts.slice(0, -1)) {
    node = (node as Record<string, unknown>)?.[part];
  }
  if (node === null || typeof node !== 'object') {
    throw new Error('Sealed row: a stored type names a missing member.');
  }
  return { parent: node as Container, key: parts[parts.length - 1] };
}

/** The value that `encodeSealedValue` (or the published middleware) wrote as `text`. */
export function decodeSealedValue(text: string): unknown {
  const parsed = JSON.parse(text) as unknown;
  if (parsed === null || typeof parsed !== 'object' || Array.isArray(parsed)) return parsed;
  const holder = parsed as Record<string, unknown>;
  if (!Object.prototype.hasOwnProperty.call(holder, '$types')) return parsed;
  const declared = holder.$types;
  if (declared === true) return holder.$;

  let value: unknown;
  let types: Record<string, unknown>;
  const wrapped = declared as Record<string, unknown>;
  if (wrapped && typeof wrapped.$ === 'object' && wrapped.$ !== null && '$' in holder) {
    value = holder.$;
    types = wrapped.$ as Record<string, unknown>;
  } else {
    const { $types: _ignored, ...rest } = holder;
    void _ignored;
    value = rest;
    types = wrapped;
  }

  const root = { value };
  const buffers: ArrayBuffer[] = [];
  const references: [string, string][] = [];
  for (const [path, type] of Object.entries(types)) {
    if (type === '#') {
      references.push([path, String(locateValue(root, path)).slice(1)]);
      continue;
    }
    const { parent, key } = locate(root, path);
    const record = parent as Record<string, unknown>;
    if (type === 'undef') record[key] = undefined;
    else if (type === 'sparseUndefined') delete record[key];
    else record[key] = reviveLeaf(String(type), record[key], buffers);
  }
  for (const [path, target] of references) {
    const { parent, key } = locate(root, path);
    (parent as Record<string, unknown>)[key] = locateValue(root, target);
  }
  return root.value;
}

function locateValue(root: { value: unknown }, path: string): unknown {
  const { parent, key } = locate(root, path);
  return (parent as Record<string, unknown>)[key];
}
