// The resume prompt and dialog: after a reload or a restart of the client, the recorded uploads
// are offered on a toast and on the upload button; the dialog lists them, and the user picks the
// same file again for each (checked by size, time and a fingerprint of its first 64 KiB) or
// discards it.
import type { InterruptedUpload } from '../crypto/chat-db-types';
import { formatBytes } from '../ui/format-bytes';
import { createDialogButton, openDialog } from '../ui/open-dialog';
import { displayMessage, showActionToast } from '../ui/toast';
import { ALREADY_RUNNING_TEXT, discardInterruptedUpload, isUploadRunning } from './multipart';
import {
  listInterruptedUploads,
  matchesInterruptedUpload,
  refreshInterruptedCount,
} from './resume-store';
import { setResumeOffer, uploadButton } from './status';
import { resumeFromPickedFile, type UploadContext } from './upload-engine';

let uploadContext: UploadContext | null = null;

/** The upload button offers to resume the recorded uploads; pressing it opens the dialog. */
export function offerResume(records: InterruptedUpload[]): void {
  uploadButton.show();
  uploadButton.setExtended(true);
  setResumeOffer({ count: records.length, open: () => showResumeDialog(records) });
}

/** The upload button opens the upload list again. */
export function withdrawResumeOffer(): void {
  setResumeOffer(null);
}

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

export async function scanAndPromptInterruptedUploads(ctx: UploadContext): Promise<void> {
  uploadContext = ctx;
  let records: InterruptedUpload[] = [];
  for (let attempt = 1; attempt <= 12; attempt++) {
    try {
      records = (await listInterruptedUploads()).filter((r) => !isUploadRunning(r.finalFileId));
    } catch (error) {
      console.error(
        `scanAndPromptInterruptedUploads: Dexie scan failed (attempt ${attempt})`,
        error,
      );
      return;
    }
    if (records.length > 0 || attempt === 12) break;
    await sleep(500);
  }
  await refreshInterruptedCount();
  if (records.length === 0) return;
  console.log(`Found ${records.length} interrupted upload(s) to resume.`);
  const text =
    records.length === 1
      ? '1 interrupted upload can be resumed'
      : `${records.length} interrupted uploads can be resumed`;
  showActionToast(text, 'Review', () => showResumeDialog(records), 45000);
  offerResume(records);
}

export async function openResumeDialog(navigate: (path: string) => void): Promise<void> {
  if (!uploadContext) {
    navigate('/dashboard');
    return;
  }
  const records = await listInterruptedUploads();
  await refreshInterruptedCount();
  if (records.length > 0) showResumeDialog(records);
}

export function showResumeDialog(records: InterruptedUpload[]): void {
  const list = document.createElement('div');
  list.className = 'mt-4 flex max-h-96 flex-col gap-2 overflow-y-auto';
  const done = createDialogButton('Done', 'tonal');
  const dialog = openDialog(
    'resume-uploads-dialog',
    'Resume interrupted uploads',
    null,
    'Pick each file from disk to continue where you left off. Files are verified by fingerprint so we never resume an upload with the wrong contents.',
    list,
    done,
  );
  done.addEventListener('click', () => (dialog.open = false));
  let left = records.length;
  const leave = (entry: HTMLElement) => {
    entry.remove();
    left -= 1;
    if (left === 0) {
      withdrawResumeOffer();
      dialog.open = false;
    }
  };
  for (const record of records) {
    const entry = document.createElement('div');
    entry.className = 'flex items-center gap-2 rounded-box bg-base-200 p-2';
    entry.dataset.resumeEntry = record.finalFileId;
    const text = document.createElement('div');
    text.className = 'min-w-0 flex-1';
    const title = document.createElement('div');
    title.className = 'truncate font-medium';
    title.textContent = record.sourceName || '(unknown file)';
    const line = document.createElement('div');
    line.className = 'text-xs opacity-70';
    const doneParts = Array.isArray(record.completedParts) ? record.completedParts.length : 0;
    const percent = record.totalParts > 0 ? Math.floor((doneParts / record.totalParts) * 100) : 0;
    line.textContent = `${formatBytes(record.sourceSize)} · ${doneParts}/${record.totalParts} parts · ${percent}%`;
    text.append(title, line);
    const pick = document.createElement('button');
    pick.type = 'button';
    pick.className = 'btn btn-sm btn-primary';
    pick.textContent = 'Pick file';
    pick.dataset.resumePick = '';
    const discard = document.createElement('button');
    discard.type = 'button';
    discard.className = 'btn btn-sm btn-ghost';
    discard.textContent = 'Discard';
    discard.dataset.resumeDiscard = '';
    pick.addEventListener('click', () => pickFileToResume(record, pick, () => leave(entry)));
    discard.addEventListener('click', () => {
      pick.disabled = true;
      discard.disabled = true;
      void discardInterruptedUpload(record).then(() => leave(entry));
    });
    entry.append(text, pick, discard);
    list.append(entry);
  }
}

export function pickFileToResume(
  record: InterruptedUpload,
  pick: HTMLButtonElement,
  leave: () => void,
): void {
  const input = document.createElement('input');
  input.type = 'file';
  input.style.display = 'none';
  input.dataset.resumeInput = record.finalFileId;
  const dot = record.sourceName.lastIndexOf('.');
  if (dot > 0) input.accept = record.sourceName.slice(dot);
  input.addEventListener('change', () => {
    const file = input.files?.[0];
    input.remove();
    if (!file) return;
    pick.disabled = true;
    void (async () => {
      try {
        if (!(await matchesInterruptedUpload(file, record))) {
          displayMessage(
            "The selected file doesn't match this interrupted upload (different size or contents). Please pick the exact same file.",
          );
          pick.disabled = false;
          return;
        }
        if (isUploadRunning(record.finalFileId)) {
          displayMessage(ALREADY_RUNNING_TEXT);
          pick.disabled = false;
          return;
        }
        if (!uploadContext) throw new Error('No upload context');
        withdrawResumeOffer();
        leave();
        await resumeFromPickedFile(record, file, uploadContext);
      } catch (error) {
        console.error('Resume failed:', error);
        displayMessage('Could not resume upload.');
        pick.disabled = false;
      }
    })();
  });
  document.body.append(input);
  input.click();
}
