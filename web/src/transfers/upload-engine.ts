// The upload list: files picked or dropped in the file manager become rows of the upload dialog
// and are stored one at a time by the upload protocol (./multipart.ts), each under a name unique
// in its folder. A row carries Stop and Pause while its file moves and Resume once it paused; the
// listing is updated in place when a file is stored. The file manager's buttons follow the
// signals of ./status.ts. Everything runs on the page's event loop.
import { cacheFolderFiles, getChatDb, type FileRecord } from '../crypto/chat-db';
import type { InterruptedUpload } from '../crypto/chat-db-types';
import { requireFek } from '../crypto/keys';
import { displayMessage } from '../ui/toast';
import {
  combineSignals,
  errorText,
  UploadAbortedError,
  UploadPausedError,
} from '../vault/put-object';
import { rootRef, type DirectoryRef } from '../vault/records';
import {
  ALREADY_RUNNING_TEXT,
  isUploadRunning,
  resumeMultipartUpload,
  uploadNewFile,
  type UploadEvents,
} from './multipart';
import { getInterruptedUpload } from './resume-store';
import {
  resumeOffer,
  setUploadsStoppable,
  settleTransfer,
  uploadButton,
  uploadList,
} from './status';
import {
  createPauseButton,
  createProgressRing,
  createResumeButton,
  createStopButton,
  createUploadRow,
  setRowEndIcon,
  setRowIconButton,
  setRowState,
  showRowDone,
  statusIcon,
  thumbnailImage,
  type RowState,
} from './upload-rows';

export { UploadAbortedError, UploadPausedError };

export const FEK_LOCKED_TEXT =
  'Your vault password is locked on this device. Please sign out and sign back in to unlock it.';

type ListUpdate = (update: (list: FileRecord[]) => FileRecord[]) => void;

export interface UploadState {
  setController(controller: AbortController): void;
  setIsUploading(uploading: boolean): void;
}

/** What the file manager hands the upload list: its folder, its lists and its upload state. */
export interface UploadContext {
  t: (key: string, fallback: string) => string;
  currentDirectory: () => DirectoryRef;
  setCurrentDirectory: (ref: DirectoryRef) => void;
  getCurrentDirectoryFileList?: () => FileRecord[];
  fetchUserFileList: (ref?: DirectoryRef, force?: boolean) => Promise<void>;
  setFiles: ListUpdate;
  setFullFileList: ListUpdate;
  displayMessage: (text: string, success?: boolean) => void;
  uploadState: UploadState;
}

/** One file of the list and its row. */
export interface UploadItem {
  file: File;
  row: HTMLElement;
  stop: AbortController;
  pause: AbortController;
  state: RowState;
  /** The folder the file goes to ("/" for the root), kept for a later Resume. */
  parentFolderId: string;
}

// ---- the list and its buttons ----

export function showUploadDialog(): void {
  const elements = uploadList();
  if (!elements) return;
  elements.list.style.display = '';
  if (!elements.dialog.open) elements.dialog.open = true;
}

export function hideUploadButtonWhenIdle(): void {
  const busy = uploadList()?.list.querySelector(
    '[data-state="active"], [data-state="paused"], [data-state="pending"]',
  );
  if (!busy) uploadButton.hide();
}

/** Stop All: aborts the controller of the file that moves now. */
export function stopAllUploads(controller: AbortController | null): void {
  controller?.abort('Upload aborted');
  setUploadsStoppable(false);
}

function placeRow(row: HTMLElement): void {
  uploadList()?.list.prepend(row);
}

function removeRowButtons(row: HTMLElement): void {
  row
    .querySelectorAll(':scope > [data-row-action="pause"], :scope > [data-row-action="stop"]')
    .forEach((b) => b.remove());
}

/** What a row shows of its file's upload: the protocol's events drawn on the row. */
function rowEvents(row: HTMLElement, ring: { value: number | null }): UploadEvents {
  return {
    progress: (fraction) => (ring.value = fraction),
    preview: (url) => row.querySelector(':scope > [data-thumb]')?.replaceWith(thumbnailImage(url)),
    started: (uploadId) => (row.dataset.finalFileId = uploadId),
    stored: () => removeRowButtons(row),
    paused: () => row.querySelector(':scope > [data-row-action="pause"]')?.remove(),
    stopped: (text) => {
      removeRowButtons(row);
      setRowEndIcon(row, statusIcon('cancel'));
      displayMessage(text || 'Upload aborted');
    },
    failed: (text) => {
      removeRowButtons(row);
      setRowEndIcon(row, statusIcon('error'));
      if (text) displayMessage(text);
    },
  };
}

/** Ring, Stop and Pause for a file that starts moving. */
function armRow(row: HTMLElement, stop: AbortController, pause: AbortController) {
  const ring = createProgressRing();
  setRowEndIcon(row, ring);
  setRowIconButton(
    row,
    createStopButton(() => stop.abort('Upload stopped')),
  );
  row.querySelector(':scope > [data-row-action="pause"]')?.remove();
  row
    .querySelector(':scope > [slot="icon"]')
    ?.after(createPauseButton(() => pause.abort('Upload paused')));
  return ring;
}

function cancelItem(item: UploadItem): void {
  item.state = 'cancelled';
  setRowState(item.row, 'cancelled');
  setRowIconButton(item.row, null);
  setRowEndIcon(item.row, statusIcon('cancel'));
}

/** The listing record of a stored file, put in front of the shown lists (once) and the cache. */
async function insertUploadedRecord(
  ctx: Pick<UploadContext, 'currentDirectory' | 'setFiles' | 'setFullFileList'>,
  record: FileRecord,
  updateCache: boolean,
): Promise<void> {
  if (ctx.currentDirectory().FolderId !== record.FileLocation) return;
  const add = (list: FileRecord[]) =>
    list.some((r) => r.FileId === record.FileId) ? list : [record, ...list];
  ctx.setFiles(add);
  ctx.setFullFileList(add);
  if (!updateCache) return;
  const db = getChatDb();
  if (!db || !db.isOpen()) return;
  try {
    const entry = await db.folderCache.get(record.FileLocation);
    if (entry && !entry.files.some((r) => r.FileId === record.FileId)) {
      await cacheFolderFiles(record.FileLocation, [record], entry.nextCursor);
    }
  } catch (error) {
    console.error('Error caching uploaded file:', error);
  }
}

// ---- one file ----

interface RunOptions {
  stopAll: AbortSignal;
  fek: CryptoKey;
  /** Continues the row's recorded multipart upload instead of starting anew. */
  resume: boolean;
  /** The records the stored name must differ from, read when the name is chosen. */
  siblings: () => FileRecord[];
  onBatchFatal?: () => void;
}

/** Stores one file of the list and draws its outcome on its row; throws as the protocol did. */
async function runItem(item: UploadItem, ctx: UploadContext, o: RunOptions): Promise<void> {
  const { row } = item;
  const signal = combineSignals([o.stopAll, item.stop.signal, item.pause.signal]);
  const events = rowEvents(row, armRow(row, item.stop, item.pause));
  const control = {
    signal,
    pauseController: item.pause,
    stopped: () => item.stop.signal.aborted || o.stopAll.aborted,
  };
  try {
    if (o.resume) {
      const id = row.dataset.finalFileId;
      const record = id ? await getInterruptedUpload(id) : undefined;
      if (!record) throw new Error('No persisted upload record to resume.');
      const stored = await resumeMultipartUpload(record, item.file, control, events);
      showRowDone(row);
      await insertUploadedRecord(ctx, stored, false);
      return;
    }
    const stored = await uploadNewFile(
      {
        file: item.file,
        parentFolderId: item.parentFolderId,
        fek: o.fek,
        currentDirectory: ctx.currentDirectory,
        siblings: o.siblings,
        ...(o.onBatchFatal ? { onBatchFatal: o.onBatchFatal } : {}),
      },
      control,
      events,
    );
    removeRowButtons(row);
    showRowDone(row);
    await insertUploadedRecord(ctx, stored, true);
  } catch (error) {
    if (error instanceof UploadPausedError || error instanceof UploadAbortedError) throw error;
    if (item.pause.signal.aborted) {
      events.paused();
      throw new UploadPausedError();
    }
    if (control.stopped()) {
      events.stopped('Upload aborted');
      throw new UploadAbortedError();
    }
    const text = errorText(error);
    events.failed(text);
    throw error instanceof Error ? error : new Error(text);
  }
}

/** Runs one file of the list and sets its item and row by the outcome. */
async function settleItem(
  item: UploadItem,
  ctx: UploadContext,
  run: () => Promise<void>,
): Promise<void> {
  try {
    await run();
    item.state = 'complete';
  } catch (error) {
    if (error instanceof UploadPausedError) {
      item.state = 'paused';
      setRowState(item.row, 'paused');
      attachResumeButton(item, ctx);
    } else {
      item.state = error instanceof UploadAbortedError ? 'cancelled' : 'error';
    }
  }
  setRowState(item.row, item.state);
}

/** The Resume button of a paused row. */
function attachResumeButton(item: UploadItem, ctx: UploadContext): void {
  setRowEndIcon(item.row, statusIcon('paused'));
  setRowIconButton(
    item.row,
    createResumeButton(() => {
      if (item.state !== 'paused') return;
      const id = item.row.dataset.finalFileId;
      if (id && isUploadRunning(id)) {
        displayMessage(ALREADY_RUNNING_TEXT);
        return;
      }
      item.state = 'active';
      setRowState(item.row, 'active');
      void resumeItem(item, ctx, id);
    }),
  );
}

async function resumeItem(
  item: UploadItem,
  ctx: UploadContext,
  id: string | undefined,
): Promise<void> {
  uploadButton.show();
  showUploadDialog();
  item.pause = new AbortController();
  const stopAll = new AbortController();
  ctx.uploadState.setController(stopAll);
  await settleItem(item, ctx, async () => {
    const fek = await requireFek();
    // Only a multipart upload keeps a record to continue from; anything else (a one-request
    // upload, or one paused before the service answered) starts again from the beginning.
    const record = id ? await getInterruptedUpload(id) : undefined;
    if (!record) delete item.row.dataset.finalFileId;
    await runItem(item, ctx, {
      stopAll: stopAll.signal,
      fek,
      resume: !!record,
      siblings: () => (!record && ctx.getCurrentDirectoryFileList?.()) || [],
    });
  });
  hideUploadButtonWhenIdle();
}

// ---- the batch ----

export async function uploadFiles(
  files: FileList | readonly File[],
  ctx: UploadContext,
): Promise<void> {
  const list = Array.from(files as ArrayLike<File>);
  setUploadsStoppable(true);
  ctx.uploadState.setIsUploading(true);
  uploadButton.show();
  showUploadDialog();
  let fek: CryptoKey;
  try {
    fek = await requireFek();
  } catch {
    console.error('upload: master FEK unavailable');
    ctx.displayMessage(FEK_LOCKED_TEXT);
    ctx.uploadState.setIsUploading(false);
    return;
  }
  const parentFolderId = ctx.currentDirectory().FolderId;

  const items: UploadItem[] = list.map((file) => {
    const row = createUploadRow(file, false, 1);
    const item: UploadItem = {
      file,
      row,
      stop: new AbortController(),
      pause: new AbortController(),
      state: 'pending',
      parentFolderId,
    };
    setRowEndIcon(row, statusIcon('pending'));
    setRowState(row, 'pending');
    setRowIconButton(
      row,
      createStopButton(() => {
        if (item.state !== 'pending') return;
        cancelItem(item);
        hideUploadButtonWhenIdle();
      }),
    );
    placeRow(row);
    return item;
  });

  let stopAll = new AbortController();
  ctx.uploadState.setController(stopAll);
  const onBatchFatal = () => {
    for (const other of items) if (other.state === 'pending') cancelItem(other);
    ctx.setCurrentDirectory(rootRef());
    void ctx.fetchUserFileList(rootRef(), true);
  };

  for (const item of items) {
    if (item.state === 'cancelled') continue;
    if (stopAll.signal.aborted) {
      cancelItem(item);
      continue;
    }
    item.state = 'active';
    setRowState(item.row, 'active');
    stopAll = new AbortController();
    ctx.uploadState.setController(stopAll);
    const signal = stopAll.signal;
    await settleItem(item, ctx, () =>
      runItem(item, ctx, {
        stopAll: signal,
        fek,
        resume: false,
        siblings: () => ctx.getCurrentDirectoryFileList?.() ?? [],
        onBatchFatal,
      }),
    );
  }

  setUploadsStoppable(false);
  const dialog = uploadList()?.dialog;
  if (dialog) dialog.description = ctx.t('uploaded_files', 'Uploaded files');
  ctx.uploadState.setIsUploading(false);
  settleTransfer('upload');
  hideUploadButtonWhenIdle();
}

/** Continues a recorded upload with a file the user picked again (already checked to match). */
export async function resumeFromPickedFile(
  record: InterruptedUpload,
  file: File,
  ctx: UploadContext,
): Promise<void> {
  setUploadsStoppable(true);
  ctx.uploadState.setIsUploading(true);
  uploadButton.show();
  showUploadDialog();
  try {
    await requireFek();
  } catch {
    displayMessage('Please sign in again to resume this upload.');
    ctx.uploadState.setIsUploading(false);
    return;
  }
  const row = createUploadRow({ name: record.sourceName }, false, 1);
  row.dataset.finalFileId = record.finalFileId;
  setRowState(row, 'active');
  const stop = new AbortController();
  const pause = new AbortController();
  const events = rowEvents(row, armRow(row, stop, pause));
  placeRow(row);
  const stopAll = new AbortController();
  ctx.uploadState.setController(stopAll);
  const signal = combineSignals([stopAll.signal, stop.signal, pause.signal]);
  try {
    const stored = await resumeMultipartUpload(
      record,
      file,
      { signal, pauseController: pause },
      events,
    );
    showRowDone(row);
    await insertUploadedRecord(ctx, stored, false);
    setRowState(row, 'complete');
  } catch (error) {
    if (error instanceof UploadPausedError) {
      setRowState(row, 'paused');
      const item: UploadItem = {
        file,
        row,
        stop,
        pause,
        state: 'paused',
        parentFolderId: record.parentFolderId,
      };
      attachResumeButton(item, { ...ctx, getCurrentDirectoryFileList: () => [] });
    } else if (error instanceof UploadAbortedError) {
      setRowState(row, 'cancelled');
    } else {
      setRowState(row, 'error');
      console.error('Resume failed:', error);
    }
  }
  ctx.uploadState.setIsUploading(false);
  setUploadsStoppable(false);
  hideUploadButtonWhenIdle();
}

/** The upload button: the resume dialog while resuming is offered, else the upload list. */
export function pressUploadButton(): void {
  const offer = resumeOffer();
  if (offer) offer.open();
  else showUploadDialog();
}
