// The log of every request that reached the API or the bucket, kept in memory for tests: what
// arrived (method, path, query, the client-version header, whether a valid session came with
// it, the JSON body) so a test can check that only sealed names and sealed bytes ever left the
// client. Secrets are never kept: verifier, code, password and upload-key fields and URL
// signatures are replaced by "[redacted]", cookies are reduced to "a session came with it",
// and storage bodies are kept as size and SHA-256 only (the bytes can be read from the bucket).
export interface LoggedRequest {
  seq: number;
  at: string;
  target: 'api' | 'bucket';
  method: string;
  path: string;
  query: Record<string, string>;
  status: number;
  clientVersion: string | null;
  origin: string | null;
  contentType: string | null;
  session: { present: boolean; userId: string | null };
  body?: unknown;
  bodySize: number;
  bodySha256?: string;
  fault?: number;
  durationMs: number;
}

const secretFields = new Set([
  'auth_key',
  'recovery_auth_key',
  'current_auth_key',
  'new_auth_key',
  'otp_code',
  'password',
  'temp_key',
  'cf_turnstile_response',
]);
const secretQuery = new Set(['temp_key', 'X-Qvn-Signature', 'X-Amz-Signature']);

export function redactBody(value: unknown): unknown {
  if (Array.isArray(value)) return value.map(redactBody);
  if (value !== null && typeof value === 'object') {
    const out: Record<string, unknown> = {};
    for (const [k, v] of Object.entries(value))
      out[k] = secretFields.has(k) ? '[redacted]' : redactBody(v);
    return out;
  }
  return value;
}

export function redactQuery(params: URLSearchParams): Record<string, string> {
  const out: Record<string, string> = {};
  for (const [k, v] of params) out[k] = secretQuery.has(k) ? '[redacted]' : v;
  return out;
}

export class RequestLog {
  private entries: LoggedRequest[] = [];
  private nextSeq = 1;
  private static readonly cap = 10_000;

  add(entry: Omit<LoggedRequest, 'seq'>): LoggedRequest {
    const full = { seq: this.nextSeq++, ...entry };
    this.entries.push(full);
    if (this.entries.length > RequestLog.cap)
      this.entries.splice(0, this.entries.length - RequestLog.cap);
    return full;
  }

  list(since = 0): LoggedRequest[] {
    return this.entries.filter((e) => e.seq > since);
  }

  clear(): void {
    this.entries = [];
  }
}
