// The one way a handler refuses a request: throw an HttpError and the server turns it into
// a JSON answer. Most answers carry `error` as a plain text, because the client shows that
// field as it is (a 401's error text becomes the signed-out message); answers that carry a
// machine-readable code use the object form {error: {code, message}}.
export class HttpError extends Error {
  constructor(
    readonly status: number,
    message: string,
    readonly code?: string,
    readonly extra: Record<string, unknown> = {},
  ) {
    super(message);
  }

  body(): Record<string, unknown> {
    const error = this.code ? { code: this.code, message: this.message } : this.message;
    return { error, ...this.extra };
  }
}

export const badRequest = (message: string) => new HttpError(400, message);
export const notFound = (message: string) => new HttpError(404, message);
export const conflict = (message: string) => new HttpError(409, message);
export const unauthorized = (message = 'Session expired') => new HttpError(401, message);
export const forbidden = (message: string) => new HttpError(403, message);
export const gone = (message: string) => new HttpError(410, message);
export const quotaExceeded = () =>
  new HttpError(507, 'Storage limit reached.', 'quota_exceeded');
