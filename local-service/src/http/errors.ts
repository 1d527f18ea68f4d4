// The one way a handler refuses a request: throw an HttpError and the server turns it into
// a JSON answer. `error` is a plain text or an object with a message, as the caller's answer
// form says; answers that carry a machine-readable code always use {error: {code, message}}.
// A 401's and a 426's error stays a text: the API client itself shows it as the signed-out or
// update message.
export class HttpError extends Error {
  constructor(
    readonly status: number,
    message: string,
    readonly code?: string,
    readonly extra: Record<string, unknown> = {},
  ) {
    super(message);
  }

  body(errorAsObject = false): Record<string, unknown> {
    const asObject = errorAsObject && this.status !== 401 && this.status !== 426;
    const error = this.code
      ? { code: this.code, message: this.message }
      : asObject
        ? { message: this.message }
        : this.message;
    return { error, ...this.extra };
  }
}

export const badRequest = (message: string) => new HttpError(400, message);
export const notFound = (message: string) => new HttpError(404, message);
export const conflict = (message: string) => new HttpError(409, message);
export const unauthorized = (message = 'Session expired') => new HttpError(401, message);
export const forbidden = (message: string) => new HttpError(403, message);
export const gone = (message: string) => new HttpError(410, message);
export const quotaExceeded = () => new HttpError(507, 'Storage limit reached.', 'quota_exceeded');
