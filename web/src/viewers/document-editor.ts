// The document editor: a text or Word file of the vault opened as plain text, edited, and saved
// as a new file beside it (the opened file is never changed).
import { getAllCachedFiles } from '../crypto/chat-db';
import type { FileRecord } from '../crypto/chat-db-types';
import { requireFek } from '../crypto/crypto';
import { createDialogButton, openDialog } from '../ui/open-dialog';
import { displayMessage } from '../ui/toast';
import { fetchAndDecryptFile } from '../vault/fetch';
import { loadDocxReader, loadDocxWriter, loadRichTextEditor } from '../ui/lazy-libraries';
import { uploadSingleEncrypted, type SingleUploadTexts } from '../vault/upload';
import { docxTextToLines, editedBlob, editKind, editorText, targetFolder } from './editor-text';
import type { ViewerHost } from './host';
import { messageOf } from './viewer-frame';

const EDITOR_UPLOAD_TEXTS: SingleUploadTexts = {
  init: (status) => `Upload initialization failed with status: ${status}`,
  storage: (status) => `S3 upload failed: ${status}`,
  network: 'S3 upload error',
  complete: () => 'Confirmation failed',
  plainStorageTexts: true,
};

/** The placeholder: the text followed by "...", unless its translation ends in an ellipsis already. */
const placeholderText = (text: string) => (/(\.\.\.|…)$/.test(text) ? text : `${text}...`);

async function loadText(record: FileRecord): Promise<string> {
  const file = await fetchAndDecryptFile(record);
  const kind = editKind(file.decryptedFilename);
  if (kind === 'text') return file.decryptedBlob.text();
  if (kind === 'docx') {
    const { extractRawText } = await loadDocxReader();
    const result = await extractRawText({ arrayBuffer: await file.decryptedBlob.arrayBuffer() });
    return docxTextToLines(result.value);
  }
  return '';
}

export function openFileEditorDialog(record: FileRecord, host: ViewerHost): void {
  const container = document.createElement('div');
  container.id = 'file_editor';
  container.className = 'mt-3 min-h-64';
  const loading = document.createElement('div');
  loading.className = 'flex items-center gap-2 p-4 opacity-70';
  const spinner = document.createElement('span');
  spinner.className = 'loading loading-spinner loading-sm';
  loading.append(spinner, host.t('editor_loading', 'Loading content...'));
  container.append(loading);
  const save = createDialogButton(host.t('save', 'Save'));
  save.slot = '';
  save.classList.add('btn-sm');
  save.disabled = true;
  save.dataset.editorSave = '';
  const dialog = openDialog(
    'file_editor_dialog',
    host.t('edit_file', 'Edit File'),
    save,
    record.Filename,
    container,
  );

  let editor: { getText(): string } | null = null;
  let baseline = '';
  let closing = false;
  const dirty = () => editor !== null && editorText(editor.getText()) !== baseline;
  dialog.beforeClose = () => {
    if (closing || !dirty()) return true;
    // The shell's confirmation answers with a promise; a browser's with a boolean.
    void Promise.resolve(
      window.confirm(
        host.t('editor_unsaved_confirm', 'You have unsaved changes. Close the editor anyway?'),
      ),
    ).then((ok) => {
      if (!ok) return;
      closing = true;
      dialog.open = false;
    });
    return false;
  };

  void (async () => {
    let text: string;
    try {
      text = await loadText(record);
    } catch (error) {
      console.error('Editor Load Error:', error);
      // An empty editor would invite saving an empty copy of a file that only failed to load.
      displayMessage(`Could not open ${record.Filename}: ${messageOf(error)}`);
      closing = true;
      dialog.open = false;
      return;
    }
    const Quill = await loadRichTextEditor();
    if (!dialog.isConnected) return;
    container.replaceChildren();
    const quill = new Quill(container, {
      theme: 'snow',
      modules: { toolbar: false },
      placeholder: placeholderText(host.t('write_here', 'Write here')),
    });
    // Handed over as plain text, so every line of the file is a line of the editor.
    quill.setText(text, 'silent');
    editor = quill;
    baseline = editorText(quill.getText());
    quill.on('text-change', (_delta, _old, source) => {
      if (source === 'user') save.disabled = !dirty();
    });
    save.addEventListener('click', () => void saveCopy());
  })();

  async function saveCopy(): Promise<void> {
    if (!editor) return;
    save.loading = true;
    try {
      await requireFek();
      const text = editorText(editor.getText());
      const folder = targetFolder(
        record,
        record.FileLocation ? [] : await getAllCachedFiles(),
        host.currentDirectory().FolderId,
      );
      const blob = await editedBlob(record.Filename, text, loadDocxWriter);
      const name = await host.getUniqueName(
        record.Filename,
        false,
        host.getCurrentDirectoryFileList(),
      );
      await uploadSingleEncrypted(blob, name, folder, 'document', EDITOR_UPLOAD_TEXTS);
      displayMessage(host.t('editor_saved', 'File saved'), true);
      baseline = text;
      // The next save names its copy against the reloaded folder, which lists this one.
      await host.fetchUserFileList(host.currentDirectory(), true);
    } catch (error) {
      console.error(`Error modifying ${record.Filename}:`, error);
      displayMessage(`${host.t('editor_save_failed', 'Failed to save: ')}${messageOf(error)}`);
    } finally {
      save.loading = false;
      save.disabled = true;
    }
  }
}
