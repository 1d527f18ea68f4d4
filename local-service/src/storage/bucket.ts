// The object-storage bucket: presigned PUT of a whole upload or of one multipart part (answering
// an S3-style quoted MD5 ETag), presigned GET and HEAD of stored files, and CORS for the page's
// origins with "Access-Control-Expose-Headers: ETag" (which the control port can hide, to test
// the client's message for a bucket that does not expose it). A GET may ask for one byte range
// ("Range: bytes=a-b", "a-" or "-n"), answered 206 as S3 does; the object is read from the store
// a piece at a time as the socket takes it.
import { createHash } from 'node:crypto';
import type { IncomingMessage } from 'node:http';
import { instrumentsOf, type ServiceState } from '../state.ts';
import { readBody } from '../http/body.ts';
import { HttpError, forbidden, notFound } from '../http/errors.ts';
import type { Reply } from '../http/reply.ts';
import { header } from '../http/request.ts';
import { allowedOrigin } from '../http/cors.ts';
import { observed } from '../instruments/observed.ts';
import { sha256Hex } from '../secrets.ts';
import { checkPresigned } from './presign.ts';
import { openObject, writeObject } from '../store/objects.ts';
import { expectedPartSize, openUpload, partObjectKey, singleObjectKey } from '../api/uploads.ts';

const uuid = '[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}';
const singleKey = new RegExp(`^uploads/(${uuid})/object$`);
const partKey = new RegExp(`^uploads/(${uuid})/parts/([1-9][0-9]{0,4})$`);
const fileKey = new RegExp(`^(vault|ai/images)/(${uuid})$`);
const singlePutType = 'application/octet-stream';

async function put(
  state: ServiceState,
  req: IncomingMessage,
  key: string,
): Promise<{ reply: Reply; body: Buffer }> {
  let limit: number;
  let uploadId: string;
  const single = singleKey.exec(key);
  const part = partKey.exec(key);
  if (single) {
    uploadId = single[1]!;
    const upload = openUpload(state, uploadId);
    if (!upload || upload.kind !== 'single') throw notFound('No open upload for this object');
    // Signed into the URL, as an S3 presigner signs it: the one-request PUT says what it sends.
    const type = (header(req, 'content-type') ?? '').split(';')[0]!.trim().toLowerCase();
    if (type !== singlePutType)
      throw forbidden(
        `This URL is signed for Content-Type ${singlePutType}, not '${header(req, 'content-type') ?? ''}'`,
      );
    limit = upload.file_size;
  } else if (part) {
    uploadId = part[1]!;
    const n = Number(part[2]);
    const upload = openUpload(state, uploadId);
    if (!upload || upload.kind !== 'multipart' || n > upload.part_count)
      throw notFound('No open upload for this part');
    limit = expectedPartSize(upload.file_size, upload.part_count, n);
  } else {
    throw forbidden('Objects can only be written through upload URLs');
  }
  const body = await readBody(req, limit);
  const etag = `"${createHash('md5').update(body).digest('hex')}"`;
  writeObject(
    state.db,
    single ? singleObjectKey(uploadId) : partObjectKey(uploadId, Number(part![2])),
    body,
    etag,
  );
  return { reply: { status: 200, headers: { ETag: etag } }, body };
}

/** [start, end) of a single range; null for none or a form S3 ignores; 'unsatisfiable' past the end. */
function byteRange(
  value: string | null | undefined,
  size: number,
): [number, number] | null | 'unsatisfiable' {
  const m = /^bytes=(\d*)-(\d*)$/.exec(value?.trim() ?? '');
  if (!m || (m[1] === '' && m[2] === '')) return null;
  if (m[1] === '') {
    const suffix = Number(m[2]);
    if (suffix === 0) return 'unsatisfiable';
    return [Math.max(0, size - suffix), size];
  }
  const start = Number(m[1]);
  const last = m[2] === '' ? size - 1 : Number(m[2]);
  if (m[2] !== '' && last < start) return null;
  if (start >= size) return 'unsatisfiable';
  return [start, Math.min(size, last + 1)];
}

function* zeros(count: number): Generator<Buffer> {
  const block = Buffer.alloc(Math.min(count, 1024 * 1024));
  for (let left = count; left > 0; left -= block.length)
    yield block.subarray(0, Math.min(left, block.length));
}

function get(
  state: ServiceState,
  req: IncomingMessage,
  key: string,
  extraBytes = 0,
  chunked = false,
): Reply {
  if (!fileKey.test(key)) throw forbidden('Only stored files can be read');
  const object = openObject(state.db, key);
  if (!object) throw notFound('No such object');
  const headers = { ETag: object.etag, 'Accept-Ranges': 'bytes' };
  const range = byteRange(header(req, 'range'), object.size);
  // A hostile or broken storage: the object, or the range asked for, followed by bytes that
  // belong to no file.
  if (extraBytes > 0) {
    const [start, end] = Array.isArray(range) ? range : [0, object.size];
    const pieces = (function* () {
      yield* object.range(start, end);
      yield* zeros(extraBytes);
    })();
    return {
      status: Array.isArray(range) ? 206 : 200,
      headers: Array.isArray(range)
        ? { ...headers, 'Content-Range': `bytes ${start}-${end - 1}/${object.size}` }
        : headers,
      stream: { size: chunked ? undefined : end - start + extraBytes, pieces },
    };
  }
  if (range === 'unsatisfiable') {
    return {
      status: 416,
      json: { error: 'The requested range is not satisfiable' },
      headers: { 'Content-Range': `bytes */${object.size}` },
    };
  }
  if (range === null) {
    return {
      status: 200,
      headers,
      stream: { size: object.size, pieces: object.range(0, object.size) },
    };
  }
  const [start, end] = range;
  return {
    status: 206,
    headers: { ...headers, 'Content-Range': `bytes ${start}-${end - 1}/${object.size}` },
    stream: { size: end - start, pieces: object.range(start, end) },
  };
}

function preflight(req: IncomingMessage): Reply {
  const method = header(req, 'access-control-request-method') ?? '';
  if (!['GET', 'PUT', 'HEAD'].includes(method))
    throw forbidden(`CORS does not allow the method ${method}`);
  return {
    status: 204,
    headers: {
      'Access-Control-Allow-Methods': 'GET, PUT, HEAD',
      'Access-Control-Allow-Headers': 'Content-Type, Range',
      'Access-Control-Max-Age': '600',
    },
  };
}

/** The bucket's CORS headers: the page origins may read its answers, the ETag unless hidden. */
export const bucketCors =
  (state: ServiceState) =>
  (req: IncomingMessage): Record<string, string> => {
    const origin = allowedOrigin(state.options.pageOrigins, req.headers.origin);
    if (!origin) return {};
    const cors: Record<string, string> = { 'Access-Control-Allow-Origin': origin, Vary: 'Origin' };
    if (state.settings.exposeEtag) cors['Access-Control-Expose-Headers'] = 'ETag';
    return cors;
  };

export function handleBucket(state: ServiceState) {
  return observed(
    instrumentsOf(state),
    { target: 'bucket', cors: bucketCors(state) },
    async ({ req, method, url, note, fault }) => {
      const key = url.pathname.replace(/^\/+/, '');
      if (method === 'OPTIONS') {
        if (!allowedOrigin(state.options.pageOrigins, req.headers.origin))
          throw forbidden('CORS is not allowed for this origin');
        return preflight(req);
      }
      const faulted = await fault(key, (f) => {
        if (method !== 'GET' || (f.extraBytes === undefined && !f.bytesPerSecond)) return undefined;
        checkPresigned(state, method, url);
        const answer = get(state, req, key, f.extraBytes, f.chunked);
        if (answer.stream) answer.stream.bytesPerSecond = f.bytesPerSecond;
        return answer;
      });
      if (faulted !== undefined) return faulted;
      if (!['PUT', 'GET', 'HEAD'].includes(method)) {
        throw new HttpError(501, `Not implemented by the local bucket: ${method}`, undefined, {
          code: 'not_implemented',
        });
      }
      checkPresigned(state, method, url);
      if (method !== 'PUT') return get(state, req, key);
      const done = await put(state, req, key);
      note.bodySize = done.body.length;
      if (done.body.length > 0) note.bodySha256 = sha256Hex(done.body);
      return done.reply;
    },
  );
}
