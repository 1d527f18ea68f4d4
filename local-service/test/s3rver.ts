// An independent S3 implementation for the contract tests: s3rver on a free loopback port, with
// its files in a temporary folder and one empty bucket.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import S3rver from 's3rver';
import type { S3Options } from '../src/storage/s3.ts';

export const testBucket = 'quorvane';

export interface RunningS3 {
  options: S3Options;
  close(): Promise<void>;
}

export async function startS3rver(): Promise<RunningS3> {
  const directory = mkdtempSync(join(tmpdir(), 'qvn-s3rver-'));
  const server = new S3rver({
    address: '127.0.0.1',
    port: 0,
    silent: true,
    directory,
    configureBuckets: [{ name: testBucket, configs: [] }],
  });
  const { port } = await server.run();
  return {
    // s3rver's one account.
    options: {
      endpoint: `http://127.0.0.1:${port}`,
      bucket: testBucket,
      region: 'us-east-1',
      accessKeyId: 'S3RVER',
      secretAccessKey: 'S3RVER',
    },
    async close() {
      await server.close();
      rmSync(directory, { recursive: true, force: true });
    },
  };
}
