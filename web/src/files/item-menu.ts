// The item menu (`FileActionsSheet`): a card with the record's details and its entries, each
// shown only when its condition holds. The share and viewer entries go through the file manager's
// context, as the subsystems' own entries do. Kinds go by the name whatever its letter case, as
// opening a record from the list does.
import { confirmDialog } from '../ui/dialogs';
import { closeAllDialogs, createSheetButton, openDialog } from '../ui/open-dialog';
import type { Tr } from './dialogs';
import { openRenameDialog } from './dialogs';
import type { FileManagerContext } from './context';
import { downloadRecord } from './downloads';
import type { FileManager } from './file-manager';
import { AUDIO_OPEN, endsWithAny, IMAGE_PREVIEW, VIDEO_OPEN } from '../vault/kinds';
import { openMoveDialog } from './MoveDialog';
import { askAiAboutFile } from '../ai/ask-about-file';
import { offlineEntries } from '../offline/menu-entries';
import { deleteFiles, restoreFiles } from './operations';
import { BIN_ID, isInBin, type FileRecord } from '../vault/records';
import { shownSize } from './RecordViews';

const EDIT_NAMES = ['.txt', '.docx', '.doc'];
const EDIT_IMAGE = ['.jpg', '.jpeg', '.png', '.webp'];
const ASK_AI = ['.txt', '.md', '.markdown', '.log', '.json', '.csv', '.yaml', '.yml', '.toml'];

const dateTime = (iso: string | undefined) => {
  if (!iso) return '—';
  const d = new Date(iso);
  return Number.isNaN(d.getTime()) ? '—' : d.toLocaleString();
};

export interface MenuEntry {
  label: string;
  icon: string;
  run: (event?: MouseEvent) => void;
}

/** The context's entries the item menu starts: sharing, and opening a record in a viewer or an editor. */
export type MenuContext = Pick<
  FileManagerContext,
  | 'shareFile'
  | 'openShareLinkDialog'
  | 'openFileEditorDialog'
  | 'openImagePreviewDialog'
  | 'openPdfViewerDialog'
  | 'openAudioPlayerDialog'
  | 'openVideoPlayerDialog'
  | 'openImageEditorDialog'
>;

export function menuEntries(
  manager: FileManager,
  record: FileRecord,
  tr: Tr,
  context: MenuContext,
  navigate?: (path: string) => void,
): MenuEntry[] {
  const name = record.Filename ?? '';
  const lower = name.toLowerCase();
  const inBin = isInBin(record);
  const entries: MenuEntry[] = [];
  const add = (label: string, icon: string, run: MenuEntry['run']) =>
    entries.push({ label, icon, run });
  const opening = (open: (record: FileRecord) => void) => () => {
    closeAllDialogs();
    open(record);
  };
  if (!inBin && !record.IsFolder) {
    if (endsWithAny(lower, EDIT_NAMES))
      add(tr('action_edit', 'Edit'), 'edit', opening(context.openFileEditorDialog));
    else if (endsWithAny(lower, IMAGE_PREVIEW))
      add(tr('action_preview', 'Preview'), 'visibility', opening(context.openImagePreviewDialog));
    else if (lower.endsWith('.pdf'))
      add(tr('action_preview', 'Preview'), 'visibility', opening(context.openPdfViewerDialog));
    else if (endsWithAny(lower, AUDIO_OPEN))
      add(
        tr('action_play', 'Play'),
        'play-arrow',
        opening((r) => context.openAudioPlayerDialog(r)),
      );
    else if (endsWithAny(lower, VIDEO_OPEN))
      add(tr('action_play', 'Play'), 'play-arrow', opening(context.openVideoPlayerDialog));
    if (endsWithAny(lower, EDIT_IMAGE))
      add(tr('action_edit_image', 'Edit image'), 'edit', opening(context.openImageEditorDialog));
    if (endsWithAny(lower, ASK_AI))
      add(
        tr('action_ask_ai', 'Ask AI about this'),
        'visibility',
        () => void askAiAboutFile(record, navigate),
      );
  }
  if (!inBin) {
    add(tr('action_rename', 'Rename'), 'drive-file-rename-outline', () =>
      openRenameDialog(manager, record, tr),
    );
    add(tr('action_move', 'Move'), 'drive-file-move', () => {
      closeAllDialogs();
      openMoveDialog(manager, [record], tr);
    });
  }
  if (!inBin && !record.IsFolder) {
    add(
      tr('action_download', 'Download'),
      'download',
      () => void downloadRecord(manager, record, tr),
    );
    entries.push(...offlineEntries(record, tr));
    add(tr('action_share', 'Share File'), 'share', (event) =>
      context.shareFile(record.FileId, (event?.currentTarget as HTMLElement | null) ?? undefined),
    );
    add(tr('action_share_link', 'Create share link'), 'share', () => {
      closeAllDialogs();
      context.openShareLinkDialog(record);
    });
  }
  if (inBin) {
    add(
      tr('action_restore', 'Restore'),
      'drive-file-move',
      () => void restoreFiles(manager, [record.FileId], tr),
    );
  }
  add(
    inBin ? tr('action_delete_permanently', 'Delete permanently') : tr('action_delete', 'Delete'),
    'delete',
    () => confirmDelete(manager, record, inBin, tr),
  );
  return entries;
}

function confirmDelete(manager: FileManager, record: FileRecord, inBin: boolean, tr: Tr): void {
  const folder = record.IsFolder;
  confirmDialog({
    headline: folder
      ? tr('dialog_delete_title_folder', 'Delete Folder')
      : tr('dialog_delete_title_file', 'Delete File'),
    description: folder
      ? tr('dialog_delete_confirm_folder', 'Are you sure you want to delete this folder?')
      : tr('dialog_delete_confirm_file', 'Are you sure you want to delete this file?'),
    confirmText: tr('confirm', 'Confirm'),
    cancelText: tr('cancel', 'Cancel'),
    onConfirm: async () => {
      await deleteFiles(manager, [record.FileId], inBin ? 'hard' : 'soft', tr);
      closeAllDialogs('.alert-generic');
      manager.setSelectedFiles([]);
    },
  });
}

export function openItemMenu(
  manager: FileManager,
  record: FileRecord,
  tr: Tr,
  context: MenuContext,
  navigate?: (path: string) => void,
): HTMLDialogElement {
  manager.setSelectedFiles([]);
  const card = document.createElement('div');
  card.className = 'card mt-3 bg-base-200 p-3 text-sm';
  const title = document.createElement('div');
  title.className = 'font-semibold break-all';
  title.textContent = record.Filename;
  card.append(title);
  const here = manager.currentDirectory();
  const parent =
    here.FolderId === BIN_ID
      ? tr('trash_bin', 'Trash')
      : !record.FileLocation || record.FileLocation === here.FolderId
        ? here.FolderName
        : '—';
  const lines: [string, string][] = [];
  if (!record.IsFolder) lines.push([tr('info_size', 'Size'), shownSize(record)]);
  lines.push(
    [tr('info_parent_folder', 'Parent folder'), parent],
    [tr('info_modified', 'Modified'), dateTime(record.LastModified || record.UploadTimestamp)],
    [tr('info_created', 'Created'), dateTime(record.UploadTimestamp)],
  );
  for (const [label, value] of lines) {
    if (!value) continue;
    const line = document.createElement('div');
    line.className = 'opacity-80';
    line.textContent = `${label}: ${value}`;
    card.append(line);
  }
  const buttons = menuEntries(manager, record, tr, context, navigate).map((entry) => {
    const button = createSheetButton(entry.label, entry.icon, (event) => entry.run(event));
    button.dataset.menuEntry = entry.label;
    return button;
  });
  const list = document.createElement('div');
  list.className = 'mt-2 flex flex-col';
  list.append(...buttons);
  return record.IsFolder
    ? openDialog(
        'folder-options-dialog',
        tr('dialog_folder_actions_title', 'Folder Actions'),
        null,
        card,
        list,
      )
    : openDialog(
        'file-options-dialog',
        tr('dialog_file_actions_title', 'File Actions'),
        null,
        card,
        list,
      );
}
