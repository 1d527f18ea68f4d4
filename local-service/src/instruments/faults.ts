// Fault switches: a test names a path (with "*" for one segment and "**" for the rest) and what
// should happen there instead of the normal answer: a status with its usual body, a delay, or a
// dropped connection; for a storage GET also extra bytes after the object (a storage answer longer
// than the file, with its true length or chunked) or a slow answer. A switch may fire a limited number of times.
import { badRequest } from '../http/errors.ts';
import type { JsonObject } from '../http/body.ts';

export type Target = 'api' | 'bucket';

export interface Fault {
  id: number;
  target: Target;
  method?: string;
  path: string;
  /** Query parameters the request must carry with these values (an S3 part is named there). */
  query?: Record<string, string>;
  status?: number;
  body?: unknown;
  minVersion?: string;
  storeUrl?: string;
  delayMs?: number;
  drop?: boolean;
  /** A bucket GET answers the object followed by this many zero bytes. */
  extraBytes?: number;
  /** With extraBytes: the answer goes chunked, without a Content-Length. */
  chunked?: boolean;
  /** A bucket GET sends the object at most this fast (a slow transfer to stop half-way). */
  bytesPerSecond?: number;
  times?: number;
  hits: number;
}

export function faultBody(fault: Fault): unknown {
  if (fault.body !== undefined) return fault.body;
  switch (fault.status) {
    case 401:
      return { error: 'Session expired' };
    case 426: {
      const body: Record<string, string> = { error: 'This client version is no longer supported.' };
      if (fault.minVersion !== undefined) body.minVersion = fault.minVersion;
      if (fault.storeUrl !== undefined) body.storeUrl = fault.storeUrl;
      return body;
    }
    case 507:
      return { error: { code: 'quota_exceeded', message: 'Storage limit reached.' } };
    case 500:
      return { error: 'Internal server error (injected fault)' };
    default:
      return { error: `Injected fault ${fault.status}` };
  }
}

function matches(pattern: string, path: string): boolean {
  const want = pattern.split('/');
  const got = path.split('/');
  for (let i = 0; i < want.length; i++) {
    if (want[i] === '**') return true;
    if (i >= got.length) return false;
    if (want[i] === '*') continue;
    if (want[i] !== got[i] && want[i] !== safeDecode(got[i]!)) return false;
  }
  return want.length === got.length;
}

function safeDecode(segment: string): string {
  try {
    return decodeURIComponent(segment);
  } catch {
    return segment;
  }
}

/** `setting[name]` when it is a whole number from `min` to `max`; refused as not `what`. */
function wholeNumber(
  setting: JsonObject,
  name: string,
  min: number,
  max: number,
  what: string,
): number | undefined {
  const value = setting[name];
  if (value === undefined) return undefined;
  if (typeof value !== 'number' || !Number.isInteger(value) || value < min || value > max)
    throw badRequest(`Field '${name}' must be ${what}`);
  return value;
}

/** `setting[name]` when it is true or false. */
function trueOrFalse(setting: JsonObject, name: string): boolean | undefined {
  const value = setting[name];
  if (value === undefined) return undefined;
  if (typeof value !== 'boolean') throw badRequest(`Field '${name}' must be true or false`);
  return value;
}

export class Faults {
  private faults: Fault[] = [];
  private nextId = 1;

  add(setting: JsonObject): Fault {
    const target = setting.target ?? 'api';
    if (target !== 'api' && target !== 'bucket')
      throw badRequest("Field 'target' must be 'api' or 'bucket'");
    if (typeof setting.path !== 'string' || setting.path === '')
      throw badRequest("Field 'path' must be a non-empty text");
    const fault: Fault = {
      id: this.nextId++,
      target,
      path: setting.path.replace(/^\/+/, ''),
      hits: 0,
    };
    if (setting.query !== undefined) {
      const query = setting.query;
      if (
        query === null ||
        typeof query !== 'object' ||
        Array.isArray(query) ||
        !Object.values(query).every((value) => typeof value === 'string')
      )
        throw badRequest("Field 'query' must be an object of texts");
      fault.query = { ...(query as Record<string, string>) };
    }
    if (setting.method !== undefined) {
      if (typeof setting.method !== 'string') throw badRequest("Field 'method' must be a text");
      fault.method = setting.method.toUpperCase();
    }
    const status = wholeNumber(setting, 'status', 200, 599, 'an HTTP status from 200 to 599');
    if (status !== undefined) fault.status = status;
    for (const name of ['minVersion', 'storeUrl'] as const) {
      if (setting[name] !== undefined) {
        if (typeof setting[name] !== 'string') throw badRequest(`Field '${name}' must be a text`);
        fault[name] = setting[name] as string;
      }
    }
    if (setting.body !== undefined) fault.body = setting.body;
    if (setting.delayMs !== undefined) {
      if (typeof setting.delayMs !== 'number' || setting.delayMs < 0 || setting.delayMs > 600_000) {
        throw badRequest("Field 'delayMs' must be a number of milliseconds up to 600000");
      }
      fault.delayMs = setting.delayMs;
    }
    const drop = trueOrFalse(setting, 'drop');
    if (drop !== undefined) fault.drop = drop;
    const extraBytes = wholeNumber(
      setting,
      'extraBytes',
      1,
      2 ** 33,
      'a whole number of bytes from 1 to 2^33',
    );
    if (extraBytes !== undefined) fault.extraBytes = extraBytes;
    const bytesPerSecond = wholeNumber(
      setting,
      'bytesPerSecond',
      1024,
      Infinity,
      'a whole number from 1024 up',
    );
    if (bytesPerSecond !== undefined) fault.bytesPerSecond = bytesPerSecond;
    const chunked = trueOrFalse(setting, 'chunked');
    if (chunked !== undefined) fault.chunked = chunked;
    const times = wholeNumber(setting, 'times', 1, Infinity, 'a positive integer');
    if (times !== undefined) fault.times = times;
    if (
      fault.status === undefined &&
      !fault.drop &&
      fault.delayMs === undefined &&
      fault.extraBytes === undefined &&
      fault.bytesPerSecond === undefined
    ) {
      throw badRequest(
        'A fault needs a status, a delayMs, extraBytes, bytesPerSecond or drop: true',
      );
    }
    this.faults.push(fault);
    return fault;
  }

  /** The first switch for this request, counted as fired (and removed once used up). */
  take(
    target: Target,
    method: string,
    path: string,
    query: URLSearchParams = new URLSearchParams(),
  ): Fault | undefined {
    const fault = this.faults.find(
      (f) =>
        f.target === target &&
        (f.method === undefined || f.method === method) &&
        matches(f.path, path) &&
        Object.entries(f.query ?? {}).every(([name, value]) => query.get(name) === value),
    );
    if (fault === undefined) return undefined;
    fault.hits++;
    if (fault.times !== undefined && fault.hits >= fault.times) this.remove(fault.id);
    return { ...fault };
  }

  list(): Fault[] {
    return this.faults.map((f) => ({ ...f }));
  }

  remove(id: number): boolean {
    const before = this.faults.length;
    this.faults = this.faults.filter((f) => f.id !== id);
    return this.faults.length !== before;
  }

  clear(): void {
    this.faults = [];
  }
}
