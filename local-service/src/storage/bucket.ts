// The object-storage bucket: presigned PUT of a whole upload or of one multipart part (answering
// an S3-style quoted MD5 ETag), presigned GET and HEAD of stored files, and CORS for the page's
// origins with "Access-Control-Expose-Headers: ETag" (which the control port can hide, to test
// the client's message for a bucket that does not expose it).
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
import { readObjectPieces, writeObject } from '../store/objects.ts';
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

function get(state: ServiceState, key: string): Reply {
  if (!fileKey.test(key)) throw forbidden('Only stored files can be read');
  const object = readObjectPieces(state.db, key);
  if (!object) throw notFound('No such object');
  return { status: 200, pieces: object.pieces, headers: { ETag: object.etag } };
}

function preflight(req: IncomingMessage): Reply {
  const method = header(req, 'access-control-request-method') ?? '';
  if (!['GET', 'PUT', 'HEAD'].includes(method))
    throw forbidden(`CORS does not allow the method ${method}`);
  return {
    status: 204,
    headers: {
      'Access-Control-Allow-Methods': 'GET, PUT, HEAD',
      'Access-Control-Allow-Headers': 'Content-Type',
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
      const faulted = await fault(key);
      if (faulted !== undefined) return faulted;
      if (!['PUT', 'GET', 'HEAD'].includes(method)) {
        throw new HttpError(501, `Not implemented by the local bucket: ${method}`, undefined, {
          code: 'not_implemented',
        });
      }
      checkPresigned(state, method, url);
      if (method !== 'PUT') return get(state, key);
      const done = await put(state, req, key);
      note.bodySize = done.body.length;
      if (done.body.length > 0) note.bodySha256 = sha256Hex(done.body);
      return done.reply;
    },
  );
}
