// The storage back end on an S3-compatible server: what the service asks of the bucket, through
// the AWS SDK and its presigner. Objects live under "vault/{file id}" (and "ai/images/{id}"); a
// single upload's PUT goes straight to its file's key, a multipart upload is an S3 multipart
// upload of that key. The SDK reaches the bucket through the same origin as the page (the front
// of s3-front.ts), so every request, the service's own included, is signed for that host.
import {
  AbortMultipartUploadCommand,
  CompleteMultipartUploadCommand,
  CreateMultipartUploadCommand,
  DeleteObjectCommand,
  GetObjectCommand,
  HeadObjectCommand,
  ListPartsCommand,
  PutBucketCorsCommand,
  PutObjectCommand,
  S3Client,
  S3ServiceException,
  UploadPartCommand,
} from '@aws-sdk/client-s3';
import { getSignedUrl } from '@aws-sdk/s3-request-presigner';
import { HttpError, badRequest } from '../http/errors.ts';

export interface S3Options {
  /** The S3-compatible server (the front passes the bucket's requests on to it). */
  endpoint: string;
  bucket: string;
  region: string;
  accessKeyId: string;
  secretAccessKey: string;
}

/** The single upload's PUT: the page sends exactly this type (it is signed into the URL). */
export const SINGLE_PUT_TYPE = 'application/octet-stream';

export type StoredPart = {
  part_number: number;
  etag: string;
  size: number;
};

/** A refusal of the bucket as the service answers it: 400 with S3's code and message. */
function refused(e: unknown): never {
  if (e instanceof S3ServiceException)
    throw badRequest(`The storage refused the request: ${e.name}: ${e.message}`);
  throw e;
}

const notFound = (e: unknown) =>
  e instanceof S3ServiceException &&
  (e.$metadata.httpStatusCode === 404 || e.name === 'NotFound' || e.name === 'NoSuchKey');

export class S3Storage {
  private client: S3Client;

  /** `origin` is the bucket origin the page reaches, to which URLs are signed. */
  constructor(
    readonly options: S3Options,
    origin: string,
    private readonly ttlSeconds: () => number,
  ) {
    // The SDK warns on every start that later releases will want a newer Node than this
    // project's; the locked release runs here, and the warning would only bury the test output.
    process.env.AWS_SDK_JS_NODE_VERSION_SUPPORT_WARNING_DISABLED ??= 'true';
    this.client = new S3Client({
      endpoint: origin,
      region: options.region,
      forcePathStyle: true,
      credentials: { accessKeyId: options.accessKeyId, secretAccessKey: options.secretAccessKey },
      // The SDK's default puts a CRC32 of an empty body into every presigned PUT, which a real
      // bucket refuses for the sealed bytes the page sends; checksums only where S3 requires one.
      requestChecksumCalculation: 'WHEN_REQUIRED',
      responseChecksumValidation: 'WHEN_REQUIRED',
      maxAttempts: 1,
    });
  }

  close(): void {
    this.client.destroy();
  }

  private get expiresIn(): number {
    return Math.max(1, this.ttlSeconds());
  }

  presignSinglePut(key: string): Promise<string> {
    return getSignedUrl(
      this.client,
      new PutObjectCommand({ Bucket: this.options.bucket, Key: key, ContentType: SINGLE_PUT_TYPE }),
      { expiresIn: this.expiresIn, signableHeaders: new Set(['content-type']) },
    );
  }

  presignPart(key: string, uploadId: string, partNumber: number): Promise<string> {
    return getSignedUrl(
      this.client,
      new UploadPartCommand({
        Bucket: this.options.bucket,
        Key: key,
        UploadId: uploadId,
        PartNumber: partNumber,
      }),
      { expiresIn: this.expiresIn },
    );
  }

  presignGet(key: string): Promise<string> {
    return getSignedUrl(
      this.client,
      new GetObjectCommand({ Bucket: this.options.bucket, Key: key }),
      { expiresIn: this.expiresIn },
    );
  }

  async createMultipart(key: string): Promise<string> {
    const answer = await this.client
      .send(new CreateMultipartUploadCommand({ Bucket: this.options.bucket, Key: key }))
      .catch(refused);
    if (!answer.UploadId) throw new HttpError(502, 'The storage gave no upload id');
    return answer.UploadId;
  }

  async listParts(key: string, uploadId: string): Promise<StoredPart[]> {
    const answer = await this.client
      .send(new ListPartsCommand({ Bucket: this.options.bucket, Key: key, UploadId: uploadId }))
      .catch(refused);
    return (answer.Parts ?? []).map((p) => ({
      part_number: p.PartNumber ?? 0,
      etag: p.ETag ?? '',
      size: p.Size ?? 0,
    }));
  }

  /** Completes with the parts as the page listed them: the bucket judges order and ETags. */
  async completeMultipart(
    key: string,
    uploadId: string,
    parts: { part_number: number; etag: string }[],
  ): Promise<void> {
    await this.client
      .send(
        new CompleteMultipartUploadCommand({
          Bucket: this.options.bucket,
          Key: key,
          UploadId: uploadId,
          MultipartUpload: {
            Parts: parts.map((p) => ({ PartNumber: p.part_number, ETag: p.etag })),
          },
        }),
      )
      .catch(refused);
  }

  async abortMultipart(key: string, uploadId: string): Promise<void> {
    await this.client
      .send(
        new AbortMultipartUploadCommand({
          Bucket: this.options.bucket,
          Key: key,
          UploadId: uploadId,
        }),
      )
      .catch((e) => {
        if (!notFound(e)) refused(e);
      });
  }

  /** The stored size of an object, or undefined when there is none. */
  async size(key: string): Promise<number | undefined> {
    try {
      const head = await this.client.send(
        new HeadObjectCommand({ Bucket: this.options.bucket, Key: key }),
      );
      return head.ContentLength ?? 0;
    } catch (e) {
      if (notFound(e)) return undefined;
      return refused(e);
    }
  }

  async put(key: string, bytes: Buffer, contentType: string): Promise<void> {
    await this.client
      .send(
        new PutObjectCommand({
          Bucket: this.options.bucket,
          Key: key,
          Body: bytes,
          ContentType: contentType,
        }),
      )
      .catch(refused);
  }

  async read(key: string): Promise<{ data: Buffer; etag: string } | undefined> {
    try {
      const answer = await this.client.send(
        new GetObjectCommand({ Bucket: this.options.bucket, Key: key }),
      );
      const data = Buffer.from(await answer.Body!.transformToByteArray());
      return { data, etag: answer.ETag ?? '' };
    } catch (e) {
      if (notFound(e)) return undefined;
      return refused(e);
    }
  }

  async delete(key: string): Promise<void> {
    await this.client
      .send(new DeleteObjectCommand({ Bucket: this.options.bucket, Key: key }))
      .catch((e) => {
        if (!notFound(e)) refused(e);
      });
  }

  /** The bucket's CORS rules for the page origins; ETag is exposed unless the setting hides it. */
  async applyCors(pageOrigins: string[], exposeEtag: boolean): Promise<void> {
    await this.client.send(
      new PutBucketCorsCommand({
        Bucket: this.options.bucket,
        CORSConfiguration: {
          CORSRules: [
            {
              AllowedOrigins: pageOrigins,
              AllowedMethods: ['GET', 'PUT', 'HEAD'],
              AllowedHeaders: ['*'],
              ExposeHeaders: exposeEtag ? ['ETag'] : [],
              MaxAgeSeconds: 600,
            },
          ],
        },
      }),
    );
  }
}
