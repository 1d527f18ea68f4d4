// Row types of the encrypted local database `ChatAppDb`. The chat owns contacts and messages, the
// file manager the listing cache (whose entries hold `FileRecord`s), the upload engine the resume
// records; they are declared here, beside the database, because crypto sits below all of them.

/** One file or folder as the page holds it; a plain object shared by reference. */
export interface FileRecord {
  FileId: string;
  Filename: string;
  IsFolder: boolean;
  /** The stored, sealed size in bytes. */
  FileSize: number;
  /** The parent folder's id; "trash" for an item in the bin. */
  FileLocation: string;
  /** ISO time. */
  UploadTimestamp: string;
  /** ISO time; present only on records inserted after an upload. */
  LastModified?: string;
  MimeType?: string;
  FileType?: string;
  encryptedFileKey: string | null;
  encryptedFileKeySalt: string | null;
  deletionStatus: 'active' | 'trashed';
  originalFolderId?: string | null;
  Metadata?: string;
  EncryptedMetadata?: string | null;
  _searchScore?: number;
}

export interface FolderCacheEntry {
  /** The listed folder ("/", "trash" or a folder id), or the filter search's own key. */
  folderId: string;
  files: FileRecord[];
  nextCursor: string | null;
  /** Time of the last write, milliseconds since the epoch. */
  timestamp: number;
}

export interface ChatContact {
  contactPubkey: string;
  email: string | null;
  name: string;
  /** Unix seconds. */
  lastActive: number;
  lastMessagePreview?: string;
  /**
   * Set on a contact without an e-mail once the own key wrote to it: it is no stranger, and its
   * conversation is not bounded as strangers' are.
   */
  known?: true;
}

export interface ChatMessage {
  id: string;
  /** The counterpart's public key. */
  conversationId: string;
  sender: string;
  content: string;
  /** Unix seconds. */
  created_at: number;
  status: 'read';
}

export interface CompletedPart {
  partNumber: number;
  etag: string;
}

export interface CommitPayload {
  temporaryKey: string;
  finalFileId: string;
  uploaderId: string | null;
  parentFolderId: string;
  /** The unique name as an `EncryptedString` under the item key. */
  filename: string;
  fileSize: number;
  /** ISO time of the upload's start. */
  createdAt: string;
  encryptedFileKey?: string;
  encryptedFileKeySalt?: string;
  /** The sealed preview metadata, or null. */
  encrypted_metadata?: string | null;
  fileType?: string;
  /** Kept only when the target folder carried both key fields; never sent. */
  encryptedParentFolderKey?: string;
  encryptedParentFolderKeySalt?: string;
}

export interface InterruptedUpload {
  finalFileId: string;
  uploadId: string;
  temporaryKey: string;
  parentFolderId: string;
  sourceName: string;
  sourceSize: number;
  sourceType: string;
  sourceLastModified: number;
  sourceFingerprintHex: string;
  totalParts: number;
  encryptedSize: number;
  completedParts: CompletedPart[];
  fileKeyRawHex: string;
  commitPayload: CommitPayload;
  state: 'interrupted' | 'paused';
  createdAt: number;
  lastUpdatedAt: number;
}

/** A message as the relays deliver it and the chat sends it. */
export interface IncomingChatMessage {
  id: string;
  sender: string;
  target?: string | null;
  content: string;
  created_at: number;
}
