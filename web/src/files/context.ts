// The file manager's context: one object of named functions and getters that the file manager
// hands to the subsystems working on its folder (uploads, downloads, the viewers and editors,
// sharing, offline copies). Through it they read the open folder and its records, put records
// in and reload the listing, show messages, and keep their transfer state where the file
// manager's buttons see it. The entries that open subsystems not landed yet say so plainly.
import { createSignal, type Accessor, type Setter } from 'solid-js';
import { closeAllDialogs } from '../ui/open-dialog';
import { displayMessage, showActionToast } from '../ui/toast';
import type { Tr } from './dialogs';
import type { FileManager } from './file-manager';
import type { DirectoryRef, FileRecord, FolderPage } from '../vault/records';
import { uploadFiles } from '../transfers/upload-engine';
import { downloadRecord, shareRecord } from './downloads';
import { openUnlessTooLarge } from './open-limit';
import { keepOffline, removeOfflineCopy } from '../offline/actions';
import { openShareDialog } from '../sharing/ShareDialog';
import { throttle } from '../ui/throttle';
import { getUniqueName } from '../vault/unique-name';
import { openAudioPlayerDialog } from '../viewers/audio-player';
import { openFileEditorDialog } from '../viewers/document-editor';
import { openImageEditorDialog } from '../viewers/image-editor';
import { openImagePreviewDialog } from '../viewers/image-viewer';
import { openPdfViewerDialog } from '../viewers/pdf-viewer';
import { openPlaylist, saveAsPlaylist } from '../viewers/playlists';
import { openVideoPlayerDialog } from '../viewers/video-viewer';
import type { ViewerHost } from '../viewers/host';

/** Where a transfer subsystem leaves its stop-all controller and whether it is busy. */
export interface TransferState {
  controller: Accessor<AbortController | null>;
  setController: (controller: AbortController | null) => void;
  isActive: Accessor<boolean>;
}
export interface UploadTransferState extends TransferState {
  setIsUploading: (active: boolean) => void;
}
export interface DownloadTransferState extends TransferState {
  setIsDownloading: (active: boolean) => void;
}

/** The viewers' host, and everything else the subsystems working on the folder use. */
export interface FileManagerContext extends ViewerHost {
  /** The page translator: the dashboard text of a key, else the fallback. */
  t: Tr;
  currentDirectory: Accessor<DirectoryRef>;
  setCurrentDirectory: (directory: DirectoryRef) => void;
  /** The shown records: the siblings against which new names are made unique. */
  getCurrentDirectoryFileList: Accessor<FileRecord[]>;
  files: Accessor<FileRecord[]>;
  fullFileList: Accessor<FileRecord[]>;
  /** Updater setters of the shown and of all loaded records. */
  setFiles: Setter<FileRecord[]>;
  setFullFileList: Setter<FileRecord[]>;
  selectedFiles: Accessor<FileRecord[]>;
  clearSelection: () => void;
  fetchUserFileList: (directory?: DirectoryRef, force?: boolean) => Promise<void>;
  /** The listing with the missing-folder rule (the root is listed instead). */
  getFileList: (folderId: string, cursor: string | null, limit?: number) => Promise<FolderPage>;
  displayMessage: typeof displayMessage;
  showActionToast: typeof showActionToast;
  closeAllDialogs: typeof closeAllDialogs;
  throttle: typeof throttle;
  getUniqueName: typeof getUniqueName;
  uploadState: UploadTransferState;
  downloadState: DownloadTransferState;
  // The entries of the subsystems that work on records.
  uploadFiles: (files: FileList | File[]) => Promise<void>;
  downloadFile: (record: FileRecord) => Promise<void>;
  shareFile: (fileId: string, element?: HTMLElement) => void;
  openShareLinkDialog: (record: FileRecord) => void;
  openFileEditorDialog: (record: FileRecord) => void;
  openImagePreviewDialog: (record: FileRecord) => void;
  openPdfViewerDialog: (record: FileRecord) => void;
  openVideoPlayerDialog: (record: FileRecord) => void;
  openAudioPlayerDialog: (
    record: FileRecord,
    queue?: { queue: FileRecord[]; queueIndex: number },
  ) => void;
  openImageEditorDialog: (record: FileRecord) => void;
  openPlaylist: (record: FileRecord) => void;
  saveAsPlaylist: (records: FileRecord[]) => void;
  pinOffline: (record: FileRecord) => void;
  unpinOffline: (record: FileRecord) => void;
}

function transferState(): [TransferState, (active: boolean) => void] {
  const [controller, setController] = createSignal<AbortController | null>(null);
  const [isActive, setIsActive] = createSignal(false);
  return [{ controller, setController: (c) => setController(() => c), isActive }, setIsActive];
}

export function createFileManagerContext(
  manager: FileManager,
  t: Tr,
  shown: Accessor<FileRecord[]>,
): FileManagerContext {
  // The viewers and editors hold the whole file: one too large for that is downloaded instead.
  const offerDownload = (record: FileRecord) => void downloadRecord(manager, record, t);
  const inMemory =
    (open: (record: FileRecord) => void) =>
    (record: FileRecord): void =>
      openUnlessTooLarge(record, open, offerDownload);
  const [upload, setIsUploading] = transferState();
  const [download, setIsDownloading] = transferState();
  const context: FileManagerContext = {
    t,
    currentDirectory: manager.currentDirectory,
    setCurrentDirectory: (directory) => manager.setCurrentDirectory(directory),
    getCurrentDirectoryFileList: shown,
    files: manager.files,
    fullFileList: manager.fullFileList,
    setFiles: manager.setFiles,
    setFullFileList: manager.setFullFileList,
    selectedFiles: manager.selectedFiles,
    clearSelection: () => manager.setSelectedFiles([]),
    fetchUserFileList: manager.fetchUserFileList,
    getFileList: manager.getFileList,
    displayMessage,
    showActionToast,
    closeAllDialogs,
    throttle,
    getUniqueName,
    uploadState: { ...upload, setIsUploading },
    downloadState: { ...download, setIsDownloading },
    uploadFiles: (files) => uploadFiles(Array.from(files), context),
    downloadFile: async (record) => void (await downloadRecord(manager, record, t)),
    shareFile: (fileId, element) => {
      const byId = (r: FileRecord) => r.FileId === fileId;
      // The shown list holds search results too, which the folder's lists do not.
      const record =
        shown().find(byId) ?? manager.fullFileList().find(byId) ?? manager.files().find(byId);
      if (record) shareRecord(manager, record, element ?? null);
    },
    openShareLinkDialog: (record) => openShareDialog(record),
    openFileEditorDialog: inMemory((record) => openFileEditorDialog(record, context)),
    openImagePreviewDialog: inMemory((record) => void openImagePreviewDialog(record, t)),
    openPdfViewerDialog: inMemory((record) => void openPdfViewerDialog(record, t)),
    openVideoPlayerDialog: inMemory((record) => void openVideoPlayerDialog(record, t)),
    openAudioPlayerDialog: (record, queue) =>
      openUnlessTooLarge(record, (r) => void openAudioPlayerDialog(r, queue, t), offerDownload),
    openImageEditorDialog: inMemory((record) => openImageEditorDialog(record, context)),
    openPlaylist: (record) => void openPlaylist(record, context),
    saveAsPlaylist: (records) => saveAsPlaylist(records, context),
    pinOffline: (record) => void keepOffline(record, t),
    unpinOffline: (record) => void removeOfflineCopy(record, t),
  };
  return context;
}
