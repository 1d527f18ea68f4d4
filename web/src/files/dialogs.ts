// The new-folder and rename dialogs, built with the shared dialog builder.
import type { TranslateOr } from '../lang/translate';
import { confirmDialog } from '../ui/dialogs';
import { closeAllDialogs, createDialogButton, openDialog } from '../ui/open-dialog';
import type { FileManager } from './file-manager';
import { createFolder, removeGenericDialogs, renameOrMoveFile } from './operations';
import type { FileRecord } from '../vault/records';
import { getUniqueName } from '../vault/unique-name';

export type Tr = TranslateOr;

/** A dictionary text with its double-brace values put in. */
export { resolveTemplate as fill } from '../lang/translate';

/** Focuses a dialog's field once the dialog shows it (the dialog opens with a transition). */
function focusWhenShown(dialog: HTMLElement, input: HTMLInputElement): void {
  dialog.addEventListener('transitionstart', () => input.focus(), { once: true });
  requestAnimationFrame(() =>
    requestAnimationFrame(() => requestAnimationFrame(() => input.focus())),
  );
}

function textField(placeholder: string, value: string): HTMLInputElement {
  const input = document.createElement('input');
  input.type = 'text';
  input.className = 'input input-bordered mt-4 w-full';
  input.placeholder = placeholder;
  input.setAttribute('aria-label', placeholder);
  input.value = value;
  return input;
}

export function openNewFolderDialog(manager: FileManager, tr: Tr): HTMLDialogElement {
  const input = textField(
    tr('folder_name_label', 'Folder name'),
    tr('folder_new_default', 'New Folder'),
  );
  input.name = 'folder-name';
  const confirm = createDialogButton(tr('confirm', 'Confirm'));
  const sync = () => (confirm.disabled = input.value === '');
  input.addEventListener('input', sync);
  sync();
  const run = async () => {
    if (input.value === '') return;
    confirm.loading = true;
    const folder = manager.currentDirectory();
    try {
      await createFolder(manager, folder.FolderId, input.value, manager.fullFileList(), tr);
    } finally {
      confirm.loading = false;
      removeGenericDialogs();
      void manager.fetchUserFileList(manager.currentDirectory(), true);
    }
  };
  confirm.addEventListener('click', () => void run());
  input.addEventListener('keydown', (event) => {
    if (event.key === 'Enter') {
      event.preventDefault();
      if (!confirm.disabled) void run();
    }
  });
  const dialog = openDialog(
    'create-folder-dialog',
    tr('dialog_new_folder_title', 'New Folder'),
    null,
    tr('dialog_new_folder_desc', 'Enter folder name:'),
    input,
    confirm,
  );
  focusWhenShown(dialog, input);
  return dialog;
}

const extensionOf = (name: string) => {
  const dot = name.lastIndexOf('.');
  return dot === -1 ? name : name.slice(dot + 1);
};

export function openRenameDialog(
  manager: FileManager,
  record: FileRecord,
  tr: Tr,
): HTMLDialogElement {
  closeAllDialogs();
  const input = textField(tr('new_name', 'New name'), record.Filename);
  input.name = 'new-name';
  const button = createDialogButton(tr('action_rename', 'Rename'));
  const sync = () => (button.disabled = input.value === '' || input.value === record.Filename);
  input.addEventListener('input', sync);
  sync();
  const perform = async () => {
    const siblings = manager.fullFileList().filter((r) => r.FileId !== record.FileId);
    const unique = await getUniqueName(input.value, record.IsFolder, siblings);
    input.value = unique;
    try {
      await renameOrMoveFile([record], null, unique, tr);
    } catch {
      button.loading = false;
      sync();
      return;
    }
    removeGenericDialogs();
    manager.setSelectedFiles([]);
    manager.replaceRecord({ ...record, Filename: unique });
  };
  const submit = () => {
    if (button.disabled) return;
    button.loading = true;
    if (
      !record.IsFolder &&
      input.value !== '' &&
      extensionOf(input.value) !== extensionOf(record.Filename)
    ) {
      const question = confirmDialog({
        headline: tr('action_rename', 'Rename'),
        description: tr(
          'file_extension_change_warning',
          'If you change the file extension this file might become unusable, are you sure you want to change it?',
        ),
        confirmText: tr('ok', 'OK'),
        cancelText: tr('cancel', 'Cancel'),
        onConfirm: () => perform(),
        onCancel: () => {
          input.value = record.Filename;
        },
      });
      question.addEventListener('close', () => {
        button.loading = false;
        sync();
      });
      return;
    }
    void perform();
  };
  button.addEventListener('click', submit);
  input.addEventListener('keydown', (event) => {
    if (event.key !== 'Enter') return;
    event.preventDefault();
    submit();
  });
  const kind = record.IsFolder ? tr('folder', 'folder') : tr('file', 'file');
  const dialog = openDialog(
    'rename-file-dialog',
    `${tr('action_rename', 'Rename')} ${kind}`,
    null,
    '',
    input,
    button,
  );
  focusWhenShown(dialog, input);
  return dialog;
}
