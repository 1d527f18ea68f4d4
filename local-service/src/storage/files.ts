// Stored objects as the API handlers see them, whichever back end holds them: the state's own
// database behind the stand-in's bucket, or an S3-compatible server.
import { createHash } from 'node:crypto';
import type { ServiceState } from '../state.ts';
import { deleteObject, readObject, writeObject } from '../store/objects.ts';
import { presign } from './presign.ts';

/** A presigned GET of a stored object. */
export function downloadUrl(state: ServiceState, key: string): Promise<string> {
  return state.s3 ? state.s3.presignGet(key) : Promise.resolve(presign(state, 'GET', key));
}

export async function storeObject(
  state: ServiceState,
  key: string,
  bytes: Buffer,
  contentType: string,
): Promise<void> {
  if (state.s3) return state.s3.put(key, bytes, contentType);
  writeObject(state.db, key, bytes, `"${createHash('md5').update(bytes).digest('hex')}"`);
}

export async function readStored(
  state: ServiceState,
  key: string,
): Promise<{ data: Buffer; etag: string } | undefined> {
  return state.s3 ? state.s3.read(key) : readObject(state.db, key);
}

/**
 * Removes stored objects once their rows are gone. A refusal of S3 is logged, not answered: the
 * files are deleted either way.
 */
export async function deleteStored(state: ServiceState, keys: string[]): Promise<void> {
  if (!state.s3) {
    for (const key of keys) deleteObject(state.db, key);
    return;
  }
  const s3 = state.s3;
  await Promise.all(keys.map((key) => s3.delete(key))).catch((e: Error) =>
    console.error('local-service: removing stored objects failed:', e.message),
  );
}
