// The PUTs straight to presigned storage URLs, on the web view's own network stack
// (XMLHttpRequest: it reports upload progress, which fetch does not), the upload's two error
// kinds and the one abort signal a file's requests share. The PUTs reject with plain texts.

export class UploadPausedError extends Error {
  constructor() {
    super('Upload paused');
    this.name = 'UploadPausedError';
  }
}

export class UploadAbortedError extends Error {
  constructor(message = 'Upload aborted') {
    super(message);
    this.name = 'UploadAbortedError';
  }
}

/** The text of a failure: the PUTs' plain texts as they are, errors by their message. */
export const errorText = (error: unknown): string =>
  typeof error === 'string' ? error : error instanceof Error ? error.message : String(error);

/** One signal that fires when any of the given ones fires, then stops listening to all of them. */
export function combineSignals(signals: readonly (AbortSignal | null | undefined)[]): AbortSignal {
  const controller = new AbortController();
  const list = signals.filter((s): s is AbortSignal => !!s);
  const fired = list.find((s) => s.aborted);
  if (fired) {
    controller.abort(fired.reason);
    return controller.signal;
  }
  const onAbort = (event: Event) => {
    for (const s of list) s.removeEventListener('abort', onAbort);
    controller.abort((event.target as AbortSignal).reason);
  };
  for (const s of list) s.addEventListener('abort', onAbort);
  return controller.signal;
}

export interface PutOptions {
  signal?: AbortSignal | null;
  onProgress?: (fraction: number) => void;
  contentType?: string;
  /** Further request headers (an upload's authorisation). */
  headers?: Record<string, string>;
}

export interface PutTexts {
  status: (status: number) => string;
  network: string;
}

/** One PUT with the caller's failure texts; resolves with the finished request on 200 or 204. */
export function presignedPut(
  url: string,
  body: XMLHttpRequestBodyInit,
  contentType: string | null,
  options: PutOptions,
  texts: PutTexts,
) {
  return new Promise<XMLHttpRequest>((resolve, reject) => {
    const { signal, onProgress } = options;
    if (signal?.aborted) {
      reject('Upload aborted');
      return;
    }
    const xhr = new XMLHttpRequest();
    const onAbort = () => xhr.abort();
    const settle = (fn: () => void) => {
      signal?.removeEventListener('abort', onAbort);
      fn();
    };
    xhr.open('PUT', url, true);
    if (contentType !== null) xhr.setRequestHeader('Content-Type', contentType);
    for (const [name, value] of Object.entries(options.headers ?? {}))
      xhr.setRequestHeader(name, value);
    if (onProgress) {
      xhr.upload.onprogress = (event) => {
        if (event.lengthComputable && event.total > 0) onProgress(event.loaded / event.total);
      };
    }
    xhr.onload = () =>
      settle(() =>
        xhr.status === 200 || xhr.status === 204 ? resolve(xhr) : reject(texts.status(xhr.status)),
      );
    xhr.onerror = () => settle(() => reject(texts.network));
    xhr.onabort = () => settle(() => reject('Upload aborted'));
    signal?.addEventListener('abort', onAbort, { once: true });
    xhr.send(body);
  });
}

/** One PUT of a whole body; resolves on 200 or 204. */
export async function putPresignedObject(
  url: string,
  body: XMLHttpRequestBodyInit,
  options: PutOptions = {},
): Promise<void> {
  await presignedPut(url, body, options.contentType ?? 'application/octet-stream', options, {
    status: (status) => `Failed to upload file. Error: ${status}`,
    network: 'Upload error',
  });
}

export const HIDDEN_ETAG_TEXT =
  'Part upload succeeded but ETag header is hidden. Check the bucket CORS ExposeHeaders includes "ETag".';

/** One part's PUT, without a Content-Type; resolves with the storage's ETag as it was sent. */
export async function putPresignedPart(
  url: string,
  body: XMLHttpRequestBodyInit,
  signal?: AbortSignal | null,
  onProgress?: (fraction: number) => void,
): Promise<string> {
  const xhr = await presignedPut(
    url,
    body,
    null,
    { signal: signal ?? null, ...(onProgress ? { onProgress } : {}) },
    {
      status: (status) => `Failed to upload part. Error: ${status}`,
      network: 'Upload error',
    },
  );
  const etag = xhr.getResponseHeader('ETag');
  if (!etag) throw HIDDEN_ETAG_TEXT;
  return etag;
}
