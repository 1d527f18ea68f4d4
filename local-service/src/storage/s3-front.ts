// A thin front of an S3-compatible server (s3rver in the tests), on the bucket origin the client
// is built to reach. It passes every request through and adds only what that server leaves out
// and a real bucket does: the Signature Version 4 check of presigned URLs and signed requests
// (s3rver checks the form and the expiry of a signature, not the signature), the rules of
// CompleteMultipartUpload (parts in ascending order, each part's ETag, 5 MiB for every part but
// the last), the checksum a request names, AbortMultipartUpload and ListParts (s3rver has
// neither), and NoSuchUpload for a part of an upload that is not open. An aborted upload is
// forgotten here and its later parts refused; the parts s3rver already wrote stay in its folder,
// which it cannot be asked to empty. CORS stays the server's own: its answers are passed on with
// their headers as they are.
import { createHash } from 'node:crypto';
import { request as httpRequest, type IncomingMessage } from 'node:http';
import { crc32 } from 'node:zlib';
import type { Reply } from '../http/reply.ts';
import { readBody } from '../http/body.ts';
import { HttpError } from '../http/errors.ts';
import { observed, type Exchange, type Instruments } from '../instruments/observed.ts';
import { isSigned, queryPairs, SignatureError, verifySignature } from './sigv4.ts';
import type { SigningCredentials } from './sigv4.ts';

/** S3's smallest part, except for the last one of an upload. */
export const MIN_PART_SIZE = 5 * 1024 * 1024;
const completeBodyLimit = 4 * 1024 * 1024;
/** A body whose checksum is named is held to be checked before it is passed on. */
const checkedBodyLimit = 5 * 1024 ** 3;

interface StoredPart {
  etag: string;
  size: number;
  lastModified: string;
}

interface OpenUpload {
  key: string;
  parts: Map<number, StoredPart>;
}

export interface FrontOptions {
  /** The S3-compatible server behind the front. */
  upstream: URL;
  credentials: SigningCredentials;
  /** CORS headers for the front's own answers (errors, listings), as the bucket's rules give them. */
  cors(req: IncomingMessage): Record<string, string>;
}

class S3Error extends Error {
  constructor(
    readonly status: number,
    readonly code: string,
    message: string,
  ) {
    super(message);
  }
}

const xmlEscape = (text: string) =>
  text.replace(
    /[<>&"']/g,
    (c) => ({ '<': '&lt;', '>': '&gt;', '&': '&amp;', '"': '&quot;', "'": '&apos;' })[c]!,
  );
const xmlUnescape = (text: string) =>
  text.replace(
    /&(lt|gt|amp|quot|apos);/g,
    (_, e: string) => ({ lt: '<', gt: '>', amp: '&', quot: '"', apos: "'" })[e]!,
  );

const xmlReply = (status: number, xml: string): Reply => ({
  status,
  bytes: Buffer.from(`<?xml version="1.0" encoding="UTF-8"?>\n${xml}`),
  headers: { 'Content-Type': 'application/xml' },
});

function errorReply(status: number, code: string, message: string): Reply {
  return xmlReply(
    status,
    `<Error><Code>${xmlEscape(code)}</Code><Message>${xmlEscape(message)}</Message></Error>`,
  );
}

const stripQuotes = (etag: string) => etag.replace(/"/g, '');

const hopByHop = new Set(['connection', 'keep-alive', 'transfer-encoding', 'upgrade']);

function passOn(answer: IncomingMessage, body?: Buffer): Reply {
  const headers: Record<string, string | string[]> = {};
  for (const [name, value] of Object.entries(answer.headers))
    if (value !== undefined && !hopByHop.has(name)) headers[name] = value;
  if (body !== undefined) {
    // The length is written again for the bytes as they are passed on.
    delete headers['content-length'];
    return { status: answer.statusCode ?? 502, headers, bytes: body, passThrough: true };
  }
  return { status: answer.statusCode ?? 502, headers, relayed: answer, passThrough: true };
}

async function readAll(answer: IncomingMessage): Promise<Buffer> {
  const chunks: Buffer[] = [];
  for await (const chunk of answer) chunks.push(chunk as Buffer);
  return Buffer.concat(chunks);
}

/** A checksum the request names (S3's x-amz-checksum-* in the query or the headers), to be held against the body. */
function namedChecksum(
  req: IncomingMessage,
  query: Map<string, string>,
): { algorithm: string; value: string } | undefined {
  for (const [name, value] of [...query, ...Object.entries(req.headers)]) {
    const match = /^x-amz-checksum-(crc32|crc32c|crc64nvme|sha1|sha256)$/i.exec(name);
    if (match && typeof value === 'string') return { algorithm: match[1]!.toLowerCase(), value };
  }
  return undefined;
}

function checksumOf(algorithm: string, body: Buffer): string {
  if (algorithm === 'sha1' || algorithm === 'sha256')
    return createHash(algorithm).update(body).digest('base64');
  if (algorithm === 'crc32') {
    const sum = Buffer.alloc(4);
    sum.writeUInt32BE(crc32(body));
    return sum.toString('base64');
  }
  throw new S3Error(501, 'NotImplemented', `Checksum ${algorithm} is not checked here`);
}

export class S3Front {
  private readonly uploads = new Map<string, OpenUpload>();

  constructor(private readonly options: FrontOptions) {}

  /** Forgets every open multipart upload (the control port's reset). */
  reset(): void {
    this.uploads.clear();
  }

  handler(instruments: Instruments) {
    return observed(
      instruments,
      { target: 'bucket', cors: (req) => this.options.cors(req) },
      async (exchange) => {
        try {
          return await this.answer(exchange);
        } catch (e) {
          if (e instanceof S3Error) return errorReply(e.status, e.code, e.message);
          if (e instanceof SignatureError) return errorReply(403, e.code, e.message);
          if (e instanceof HttpError) return errorReply(e.status, 'InvalidRequest', e.message);
          console.error('local-service: storage front failed:', (e as Error).message);
          return errorReply(502, 'InternalError', 'The storage behind the front did not answer');
        }
      },
    );
  }

  private async answer(exchange: Exchange): Promise<Reply | null> {
    const { req, method, url, note } = exchange;
    if (method === 'OPTIONS') return passOn(await this.forward(req));
    const faulted = await exchange.fault(url.pathname.replace(/^\/+/, ''));
    if (faulted !== undefined) return faulted;
    const rawUrl = req.url ?? '/';
    if (!isSigned({ method, rawUrl, headers: req.headers }))
      throw new S3Error(403, 'AccessDenied', 'Anonymous requests are not allowed on this bucket');
    verifySignature({ method, rawUrl, headers: req.headers }, this.options.credentials);

    const query = new Map(queryPairs(url.search.slice(1)));
    const key = url.pathname.replace(/^\/[^/]+\/?/, '');
    const uploadId = query.get('uploadId');
    if (method === 'POST' && query.has('uploads')) return this.create(req, key);
    if (uploadId !== undefined) {
      const upload = this.uploads.get(uploadId);
      if (!upload || upload.key !== key)
        throw new S3Error(404, 'NoSuchUpload', 'The specified multipart upload does not exist.');
      if (method === 'PUT') return this.uploadPart(exchange, query, upload);
      if (method === 'POST') return this.complete(req, uploadId, upload);
      if (method === 'DELETE') {
        this.uploads.delete(uploadId);
        return { status: 204 };
      }
      if (method === 'GET') return this.listParts(uploadId, upload);
    }
    if (method === 'PUT') {
      const sent = await this.putChecked(req, query, note);
      return passOn(sent);
    }
    return passOn(await this.forward(req));
  }

  private async create(req: IncomingMessage, key: string): Promise<Reply> {
    const answer = await this.forward(req);
    const body = await readAll(answer);
    if (answer.statusCode === 200) {
      const id = /<UploadId>([^<]+)<\/UploadId>/.exec(body.toString('utf8'))?.[1];
      if (id) this.uploads.set(xmlUnescape(id), { key, parts: new Map() });
    }
    return passOn(answer, body);
  }

  private async uploadPart(
    { req, note }: Exchange,
    query: Map<string, string>,
    upload: OpenUpload,
  ): Promise<Reply> {
    const n = Number(query.get('partNumber'));
    if (!Number.isInteger(n) || n < 1 || n > 10000)
      throw new S3Error(
        400,
        'InvalidArgument',
        'Part number must be an integer between 1 and 10000',
      );
    const answer = await this.putChecked(req, query, note);
    const etag = answer.headers.etag;
    if (answer.statusCode === 200 && typeof etag === 'string')
      upload.parts.set(n, {
        etag,
        size: note.bodySize ?? 0,
        lastModified: new Date().toISOString(),
      });
    return passOn(answer);
  }

  /** A PUT passed on; its body is counted for the log, and held first when a checksum is named. */
  private async putChecked(
    req: IncomingMessage,
    query: Map<string, string>,
    note: Exchange['note'],
  ): Promise<IncomingMessage> {
    const checksum = namedChecksum(req, query);
    if (checksum) {
      const body = await readBody(req, checkedBodyLimit);
      note.bodySize = body.length;
      if (body.length > 0) note.bodySha256 = createHash('sha256').update(body).digest('hex');
      if (checksumOf(checksum.algorithm, body) !== checksum.value)
        throw new S3Error(
          400,
          'BadDigest',
          `The ${checksum.algorithm.toUpperCase()} you specified did not match the calculated checksum.`,
        );
      return this.forward(req, body);
    }
    const hash = createHash('sha256');
    let size = 0;
    req.on('data', (chunk: Buffer) => {
      size += chunk.length;
      hash.update(chunk);
    });
    const answer = await this.forward(req);
    note.bodySize = size;
    if (size > 0) note.bodySha256 = hash.digest('hex');
    return answer;
  }

  private async complete(
    req: IncomingMessage,
    uploadId: string,
    upload: OpenUpload,
  ): Promise<Reply> {
    const body = await readBody(req, completeBodyLimit);
    const listed = [...body.toString('utf8').matchAll(/<Part>([\s\S]*?)<\/Part>/g)].map((m) => ({
      number: Number(/<PartNumber>\s*(\d+)\s*<\/PartNumber>/.exec(m[1]!)?.[1]),
      etag: xmlUnescape(/<ETag>([\s\S]*?)<\/ETag>/.exec(m[1]!)?.[1] ?? ''),
    }));
    if (listed.length === 0)
      throw new S3Error(400, 'MalformedXML', 'The XML you provided lists no parts.');
    listed.forEach((part, i) => {
      if (i > 0 && !(part.number > listed[i - 1]!.number))
        throw new S3Error(
          400,
          'InvalidPartOrder',
          'The list of parts was not in ascending order. Parts must be ordered by part number.',
        );
      const stored = upload.parts.get(part.number);
      if (!stored || stripQuotes(stored.etag) !== stripQuotes(part.etag))
        throw new S3Error(
          400,
          'InvalidPart',
          `One or more of the specified parts could not be found (part ${part.number}). ` +
            "The part may not have been uploaded, or the specified entity tag may not match the part's entity tag.",
        );
      if (i < listed.length - 1 && stored.size < MIN_PART_SIZE)
        throw new S3Error(
          400,
          'EntityTooSmall',
          `Your proposed upload is smaller than the minimum allowed object size (part ${part.number}).`,
        );
    });
    const answer = await this.forward(req, body);
    const text = await readAll(answer);
    if (answer.statusCode === 200) this.uploads.delete(uploadId);
    return passOn(answer, text);
  }

  private listParts(uploadId: string, upload: OpenUpload): Reply {
    const parts = [...upload.parts.entries()]
      .sort(([a], [b]) => a - b)
      .map(
        ([n, p]) =>
          `<Part><PartNumber>${n}</PartNumber><LastModified>${p.lastModified}</LastModified>` +
          `<ETag>${xmlEscape(p.etag)}</ETag><Size>${p.size}</Size></Part>`,
      );
    return xmlReply(
      200,
      `<ListPartsResult><Key>${xmlEscape(upload.key)}</Key><UploadId>${xmlEscape(uploadId)}</UploadId>` +
        `<IsTruncated>false</IsTruncated>${parts.join('')}</ListPartsResult>`,
    );
  }

  /** The request as it came, to the server behind (with `body` instead of the request's own). */
  private forward(req: IncomingMessage, body?: Buffer): Promise<IncomingMessage> {
    const { upstream } = this.options;
    return new Promise((resolve, reject) => {
      const headers = { ...req.headers, host: upstream.host };
      if (body !== undefined) {
        delete headers['transfer-encoding'];
        headers['content-length'] = String(body.length);
      }
      const out = httpRequest(
        {
          host: upstream.hostname,
          port: upstream.port,
          method: req.method,
          path: req.url,
          headers,
        },
        resolve,
      );
      out.on('error', reject);
      if (body !== undefined) out.end(body);
      else req.pipe(out);
    });
  }
}
