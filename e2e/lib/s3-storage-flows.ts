// The storage on an independent S3 implementation (s3rver, the stand-in handing out its
// presigned URLs): one compact pass over what the page moves to and from it, for both engines.
// A small file in one request and a 25 MiB file in parts, both downloaded again (in the page and
// through the item menu's save), a multipart upload cut off and resumed, and a bucket whose CORS
// rules hide the ETag from the page.
import { expect, test } from 'vitest';
import { itemMenu, rowFinished, type DownloadFlowContext } from './download-flows.ts';
import {
  BIG,
  closeUploads,
  s3BucketLayout,
  uploadSteps,
  type UploadFlowContext,
} from './upload-flows.ts';
import { seededBytes, sha256 } from './sealed-files.ts';

export interface S3StorageFlowContext extends UploadFlowContext {
  expectSave: DownloadFlowContext['expectSave'];
}

export function s3StorageFlows(ctx: S3StorageFlowContext): void {
  const email = `s3-${Date.now().toString(36)}@example.test`;
  const password = 'Tr0ub4dor&3-storage';
  const steps = uploadSteps(ctx, s3BucketLayout);

  test('sign up and reach the empty vault', () => steps.signUp(email, password));

  test(
    'a small file goes in one request and a 25 MiB file in parts to the S3 bucket; both list and their stored objects open to the originals',
    () => steps.smallAndBig(),
    300_000,
  );

  test('both download again through the page byte for byte', () => steps.downloadBoth());

  test('the item menu downloads the large file from the bucket and saves it byte for byte', async () => {
    const driver = ctx.driver();
    const fileId = await steps.uploadIdOf(driver, BIG.name);
    const saved = await ctx.expectSave(BIG.name);
    await closeUploads(driver);
    await itemMenu(driver, BIG.name, 'Download');
    expect(await rowFinished(driver, fileId)).toBe('complete');
    expect(sha256(await saved())).toBe(sha256(seededBytes(BIG.seed, BIG.size)));
    await driver.evaluate(`document.getElementById('download-dialog').open = false;`);
  });

  test(
    'with the ETag hidden by the bucket, the multipart row ends with the text that says so and the upload is aborted',
    () => steps.hiddenEtag(),
    300_000,
  );

  test(
    'a multipart upload cut off mid-way continues after the restart from the re-picked file',
    () => steps.cutOffAndResume(),
    300_000,
  );
}
