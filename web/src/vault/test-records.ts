// A listed file for the unit tests: an active, unkeyed file in the root unless the test says
// otherwise.
import type { FileRecord } from '../crypto/chat-db-types';

export const fileRecord = (fields: Partial<FileRecord> = {}): FileRecord => ({
  FileId: 'file-1',
  Filename: 'file.txt',
  IsFolder: false,
  FileSize: 2048,
  FileLocation: '/',
  UploadTimestamp: '2024-05-01T10:00:00.000Z',
  encryptedFileKey: null,
  encryptedFileKeySalt: null,
  deletionStatus: 'active',
  ...fields,
});
