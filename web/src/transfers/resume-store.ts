// The resume records of unfinished multipart uploads ("interruptedUploads" of `ChatAppDb`), the
// fingerprint that ties a re-picked file to its record, and the raw item key's hex form. Every
// call does nothing (the list is empty) while the database is closed. Each change reads and
// writes its record inside one transaction, so parts that finish together never overwrite each
// other's entries.
import { bufferToHex } from '../crypto/codecs';
import { getChatDb, type ChatAppDb, type InterruptedUpload } from '../crypto/chat-db';
import { setInterruptedUploadCount } from '../ui/slots';

// The count lives with the top bar, which shows it; every change of the records refreshes it.
export { interruptedUploadCount } from '../ui/slots';

function openDb(): ChatAppDb | null {
  const db = getChatDb();
  return db && db.isOpen() && db.tables.some((t) => t.name === 'interruptedUploads') ? db : null;
}

export type NewInterruptedUpload = Omit<
  InterruptedUpload,
  'state' | 'createdAt' | 'lastUpdatedAt'
> &
  Partial<Pick<InterruptedUpload, 'state' | 'createdAt' | 'lastUpdatedAt'>>;

export async function persistInterruptedUpload(record: NewInterruptedUpload): Promise<void> {
  const db = openDb();
  if (!db) return;
  try {
    const now = Date.now();
    await db.interruptedUploads.put({
      ...record,
      state: record.state ?? 'interrupted',
      createdAt: record.createdAt ?? now,
      lastUpdatedAt: now,
    });
  } catch (error) {
    console.error('Failed to persist interrupted-upload record:', error);
    return;
  }
  await refreshInterruptedCount().catch(() => undefined);
}

async function change(
  finalFileId: string,
  apply: (record: InterruptedUpload) => boolean,
  failure: string,
): Promise<void> {
  const db = openDb();
  if (!db) return;
  try {
    await db.transaction('rw', db.interruptedUploads, async () => {
      const record = await db.interruptedUploads.get(finalFileId);
      if (!record || !apply(record)) return;
      record.lastUpdatedAt = Date.now();
      await db.interruptedUploads.put(record);
    });
  } catch (error) {
    console.error(failure, error);
  }
}

export function recordCompletedPart(
  finalFileId: string,
  partNumber: number,
  etag: string,
): Promise<void> {
  return change(
    finalFileId,
    (record) => {
      if (!Array.isArray(record.completedParts)) record.completedParts = [];
      if (record.completedParts.some((p) => p.partNumber === partNumber)) return false;
      record.completedParts.push({ partNumber, etag });
      return true;
    },
    'Failed to record completed part:',
  );
}

export function markUploadPaused(finalFileId: string): Promise<void> {
  return change(
    finalFileId,
    (record) => {
      record.state = 'paused';
      return true;
    },
    'Failed to mark upload paused:',
  );
}

export async function deleteInterruptedUpload(finalFileId: string): Promise<void> {
  const db = openDb();
  if (!db) return;
  try {
    await db.interruptedUploads.delete(finalFileId);
  } catch (error) {
    console.error('Failed to delete interrupted-upload record:', error);
    return;
  }
  await refreshInterruptedCount().catch(() => undefined);
}

export async function getInterruptedUpload(
  finalFileId: string,
): Promise<InterruptedUpload | undefined> {
  const db = openDb();
  if (!db) return undefined;
  try {
    return await db.interruptedUploads.get(finalFileId);
  } catch {
    return undefined;
  }
}

export async function listInterruptedUploads(): Promise<InterruptedUpload[]> {
  const db = openDb();
  if (!db) return [];
  try {
    const all = await db.interruptedUploads.toArray();
    return all.sort((a, b) => (b.lastUpdatedAt ?? 0) - (a.lastUpdatedAt ?? 0));
  } catch {
    return [];
  }
}

export async function refreshInterruptedCount(): Promise<number> {
  const count = (await listInterruptedUploads()).length;
  setInterruptedUploadCount(count);
  return count;
}

export async function importRawItemKey(hex: string): Promise<CryptoKey> {
  if (!/^[0-9a-f]{64}$/i.test(hex)) throw new Error('Invalid item key in the resume record');
  const raw = new Uint8Array(32);
  for (let i = 0; i < 32; i++) raw[i] = parseInt(hex.slice(2 * i, 2 * i + 2), 16);
  return crypto.subtle.importKey('raw', raw, { name: 'AES-GCM' }, true, ['encrypt', 'decrypt']);
}

export async function exportRawItemKey(key: CryptoKey): Promise<string> {
  return bufferToHex(await crypto.subtle.exportKey('raw', key));
}

export const FINGERPRINT_BYTES = 65536;

/** SHA-256 of the file's first 64 KiB, as lower-case hex. */
export async function fileFingerprint(file: Blob): Promise<string> {
  const head = await file.slice(0, Math.min(FINGERPRINT_BYTES, file.size)).arrayBuffer();
  return bufferToHex(await crypto.subtle.digest('SHA-256', head));
}

export async function matchesInterruptedUpload(
  file: File | null | undefined,
  record: InterruptedUpload | null | undefined,
): Promise<boolean> {
  if (!file || !record) return false;
  if (file.size !== record.sourceSize || (file.lastModified || 0) !== record.sourceLastModified)
    return false;
  return (await fileFingerprint(file)) === record.sourceFingerprintHex;
}
