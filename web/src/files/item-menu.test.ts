// @vitest-environment happy-dom
// The item menu: which entries a record gets, in their order, and what the entries of features
// that have not landed do; the details card; and the file manager's context for the subsystems.
import { createRoot } from 'solid-js';
import { afterEach, describe, expect, test, vi } from 'vitest';
import { createFileManagerContext } from './context';
import { createFileManager } from './file-manager';
import { menuEntries, openItemMenu, type MenuContext } from './item-menu';
import { rootRef, type FileRecord } from '../vault/records';
import { downloadFile, shareFile } from '../transfers/download';
import { offlineUnpin } from '../offline/native-store';
import { fileRecord } from '../vault/test-records';
import { englishText } from '../lang/english.test-support';

// The transfers and the offline copies are tested with them; here only which of them an entry
// starts.
vi.mock('../transfers/download', async (original) => ({
  ...(await original<typeof import('../transfers/download')>()),
  downloadFile: vi.fn(async () => undefined),
  shareFile: vi.fn(async () => undefined),
}));
// Inside the shell only where a test says so.
const shell = vi.hoisted(() => ({ inside: false }));
vi.mock('../platform/platform', async (original) => ({
  ...(await original<typeof import('../platform/platform')>()),
  isNativeShell: () => shell.inside,
}));
vi.mock('../offline/native-store', () => ({
  offlinePin: vi.fn(async () => true),
  offlineUnpin: vi.fn(async () => true),
  offlineRead: vi.fn(async () => null),
  offlineHasCopy: vi.fn(async () => true),
}));

const tr = englishText;

function makeManager() {
  return createRoot(() =>
    createFileManager({
      getFileList: async () => ({
        decryptedFiles: [],
        folderEncryptedFileKey: null,
        folderEncryptedFileKeySalt: null,
        decryptedFolderName: '',
        nextCursor: null,
      }),
      readCache: async () => undefined,
      putCache: async () => {},
      mergeCache: async () => {},
      allCached: async () => [],
      locationSearch: () => '',
      pushFolder: () => {},
      closeAllDialogs: () => {},
      translate: tr,
    }),
  );
}

const record = (name: string, extra: Partial<FileRecord> = {}): FileRecord =>
  fileRecord({ FileId: `id-${name}`, Filename: name, ...extra });

/** The entries of a record, with a file manager and its context of their own. */
function entriesOf(item: FileRecord, manager = makeManager()) {
  const context = createRoot(() => createFileManagerContext(manager, tr, manager.files));
  return menuEntries(manager, item, tr, context);
}

/** Openers that only record which of them got which record. */
function makeOpeners(manager = makeManager()) {
  const opened: [string, string][] = [];
  const opener = (what: string) => (r: FileRecord) => void opened.push([what, r.Filename]);
  const opens: MenuContext = {
    ...createRoot(() => createFileManagerContext(manager, tr, manager.files)),
    openFileEditorDialog: opener('editor'),
    openImagePreviewDialog: opener('image'),
    openPdfViewerDialog: opener('pdf'),
    openAudioPlayerDialog: opener('audio'),
    openVideoPlayerDialog: opener('video'),
    openImageEditorDialog: opener('image editor'),
  };
  return { opens, opened };
}

const SHARED = ['Rename', 'Move', 'Download', 'Share File', 'Create share link', 'Delete'];

afterEach(() => {
  document.body.replaceChildren();
  vi.useRealTimers();
  shell.inside = false;
});

describe('the entries of a record', () => {
  test.each([
    ['notes.txt', {}, ['Edit', 'Ask AI about this', ...SHARED]],
    ['letter.docx', {}, ['Edit', ...SHARED]],
    ['old.doc', {}, ['Edit', ...SHARED]],
    ['REPORT.TXT', {}, ['Edit', 'Ask AI about this', ...SHARED]],
    ['Letter.DOCX', {}, ['Edit', ...SHARED]],
    ['SCAN.PDF', {}, ['Preview', ...SHARED]],
    ['Photo.PNG', {}, ['Preview', 'Edit image', ...SHARED]],
    ['photo.jpg', {}, ['Preview', 'Edit image', ...SHARED]],
    ['scan.TIFF', {}, ['Preview', ...SHARED]],
    ['manual.pdf', {}, ['Preview', ...SHARED]],
    ['song.flac', {}, ['Play', ...SHARED]],
    ['clip.mkv', {}, ['Play', ...SHARED]],
    ['data.json', {}, ['Ask AI about this', ...SHARED]],
    ['archive.zip', {}, SHARED],
    ['Holidays', { IsFolder: true }, ['Rename', 'Move', 'Delete']],
    ['gone.txt', { FileLocation: 'trash' }, ['Restore', 'Delete permanently']],
    [
      'Old folder',
      { IsFolder: true, deletionStatus: 'trashed' as const },
      ['Restore', 'Delete permanently'],
    ],
  ])('%s %j: %j', (name, extra, labels) => {
    expect(entriesOf(record(name, extra)).map((e) => e.label)).toEqual(labels);
  });

  test.each([
    [
      'archive.zip',
      {},
      [
        'Rename',
        'Move',
        'Download',
        'Keep offline',
        'Remove offline copy',
        'Share File',
        'Create share link',
        'Delete',
      ],
    ],
    ['Holidays', { IsFolder: true }, ['Rename', 'Move', 'Delete']],
    ['gone.txt', { FileLocation: 'trash' }, ['Restore', 'Delete permanently']],
  ])('inside the shell %s %j: %j', (name, extra, labels) => {
    shell.inside = true;
    expect(entriesOf(record(name, extra)).map((e) => e.label)).toEqual(labels);
  });

  test.each([
    ['notes.txt', 'Edit', 'editor'],
    ['OLD.DOC', 'Edit', 'editor'],
    ['photo.jpg', 'Preview', 'image'],
    ['photo.jpg', 'Edit image', 'image editor'],
    ['manual.PDF', 'Preview', 'pdf'],
    ['song.flac', 'Play', 'audio'],
    ['clip.mkv', 'Play', 'video'],
  ])('%s, %s closes the menu and opens the %s', (name, label, what) => {
    const { opens: mine, opened } = makeOpeners();
    const menu = openItemMenu(makeManager(), record(name), tr, mine);
    menu.open = true;
    menuEntries(makeManager(), record(name), tr, mine)
      .find((e) => e.label === label)!
      .run();
    expect(menu.open).toBe(false);
    expect(opened).toEqual([[what, name]]);
  });

  test('Download downloads that record', () => {
    entriesOf(record('archive.zip'))
      .find((e) => e.label === 'Download')!
      .run();
    expect(vi.mocked(downloadFile).mock.calls.at(-1)![0]).toMatchObject({
      FileId: 'id-archive.zip',
    });
  });

  test('sharing a file twice within a second asks once', () => {
    vi.useFakeTimers();
    vi.advanceTimersByTime(5000);
    const before = vi.mocked(shareFile).mock.calls.length;
    const manager = makeManager();
    manager.setFiles([record('a.zip')]);
    const share = entriesOf(record('a.zip'), manager).find((e) => e.label === 'Share File')!;
    share.run();
    share.run();
    expect(vi.mocked(shareFile).mock.calls.length - before).toBe(1);
    vi.advanceTimersByTime(1000);
    share.run();
    expect(vi.mocked(shareFile).mock.calls.length - before).toBe(2);
    expect(vi.mocked(shareFile).mock.calls.at(-1)![0]).toBe('id-a.zip');
  });

  test('Create share link closes the menu and opens the share dialog of that record', () => {
    entriesOf(record('report.pdf'))
      .find((e) => e.label === 'Create share link')!
      .run();
    const dialog = document.querySelector('#share-dialog')!;
    expect(dialog.textContent).toContain('Share report.pdf');
    expect(dialog.querySelector('#share-create')!.hasAttribute('disabled')).toBe(true);
  });
});

describe('the details card', () => {
  test.each([
    [
      // The service stores 2076 sealed bytes for 2048 plain ones: the card says the plain size.
      'a file in the open folder',
      record('a.txt', { FileSize: 2076 }),
      rootRef(),
      ['Size: 2 KB', 'Parent folder: Quorvane'],
      'file-options-dialog',
    ],
    [
      'a file of another folder',
      record('a.txt', { FileLocation: 'elsewhere' }),
      rootRef(),
      ['Parent folder: —'],
      'file-options-dialog',
    ],
    [
      'a folder',
      record('F', { IsFolder: true }),
      rootRef(),
      ['Parent folder: Quorvane'],
      'folder-options-dialog',
    ],
  ])('%s', (_what, item, here, lines, id) => {
    const manager = makeManager();
    manager.setCurrentDirectory(here);
    manager.setSelectedFiles([item]);
    const dialog = openItemMenu(
      manager,
      item,
      tr,
      createRoot(() => createFileManagerContext(manager, tr, manager.files)),
    );
    expect(dialog.id).toBe(id);
    for (const line of lines) expect(dialog.textContent).toContain(line);
    if (item.IsFolder) expect(dialog.textContent).not.toContain('Size:');
    expect(manager.selectedFiles()).toEqual([]);
  });
});

describe('the context handed to other subsystems', () => {
  test('its transfer entries start the transfers of that record', async () => {
    vi.useFakeTimers();
    // Past the Share throttle's second that the menu's test left running.
    vi.advanceTimersByTime(60_000);
    const manager = makeManager();
    const context = createRoot(() => createFileManagerContext(manager, tr, manager.files));
    const a = record('b.zip');
    context.setFullFileList([a]);
    await context.downloadFile(a);
    expect(vi.mocked(downloadFile).mock.calls.at(-1)![0]).toMatchObject({ FileId: 'id-b.zip' });
    context.shareFile('id-b.zip');
    expect(vi.mocked(shareFile).mock.calls.at(-1)![0]).toBe('id-b.zip');
    context.unpinOffline(a);
    await vi.waitFor(() => expect(vi.mocked(offlineUnpin).mock.calls.at(-1)![0]).toBe('id-b.zip'));
  });

  test('reads and changes the listing the page shows', () => {
    const manager = makeManager();
    const context = createRoot(() => createFileManagerContext(manager, tr, manager.files));
    const a = record('a.txt');
    context.setFiles([a]);
    context.setFullFileList((all) => [...all, a]);
    expect(context.getCurrentDirectoryFileList()).toEqual([a]);
    expect(manager.fullFileList()).toEqual([a]);
    context.setCurrentDirectory({ ...rootRef(), FolderId: 'f1', FolderName: 'F' });
    expect(manager.currentDirectory().FolderId).toBe('f1');
    context.uploadState.setIsUploading(true);
    const stop = new AbortController();
    context.uploadState.setController(stop);
    expect([context.uploadState.isActive(), context.uploadState.controller()]).toEqual([
      true,
      stop,
    ]);
    expect(context.downloadState.isActive()).toBe(false);
  });
});
