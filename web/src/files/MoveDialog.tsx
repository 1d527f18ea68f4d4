// The move dialog: its own folder bar and list of subfolders (without touching the page's
// address), the destination, and "Move here".
import { Folder } from 'lucide-solid';
import { For, Show, createMemo, createSignal } from 'solid-js';
import { displayMessage } from '../ui/toast';
import { fill, type Tr } from './dialogs';
import type { FileManager } from './file-manager';
import { FolderNavigator } from './FolderNavigator';
import { ModalDialog, mountDialogView, type ModalDialogElement } from '../ui/ModalDialog';
import { renameOrMoveFile, wireParent } from './operations';
import {
  isRootId,
  refOfRecord,
  ROOT_ID,
  rootRef,
  type DirectoryRef,
  type FileRecord,
} from '../vault/records';

const sameFolder = (a: string, b: string) => wireParent(a) === wireParent(b);

function MoveDialogView(props: {
  manager: FileManager;
  records: FileRecord[];
  onClosed: () => void;
  tr: Tr;
}) {
  const tr: Tr = (key, fallback) => props.tr(key, fallback);
  const [destination, setDestination] = createSignal<DirectoryRef>(rootRef());
  const [folders, setFolders] = createSignal<FileRecord[]>([]);
  const [seen, setSeen] = createSignal<FileRecord[]>([]);
  const [loading, setLoading] = createSignal(false);
  const [moving, setMoving] = createSignal(false);
  const moved = createMemo(() => new Set(props.records.map((r) => r.FileId)));
  let dialog!: ModalDialogElement;

  async function list(ref: DirectoryRef): Promise<FileRecord[] | null> {
    setDestination(ref);
    setLoading(true);
    try {
      const page = await props.manager.getFileList(ref.FolderId, null, 100);
      setSeen((all) => [...all, ...page.decryptedFiles]);
      setFolders(page.decryptedFiles.filter((r) => r.IsFolder && !moved().has(r.FileId)));
      return page.decryptedFiles;
    } catch (error) {
      console.error('Dialog Navigation Error:', error);
      displayMessage(
        `${tr('navigation_failed', 'Navigation failed: ')}${error instanceof Error ? error.message : String(error)}`,
      );
      return null;
    } finally {
      setLoading(false);
    }
  }

  const goHome = () => void list(rootRef());
  const goBack = () => {
    const here = destination();
    if (here.FolderId === ROOT_ID) return;
    const parentId =
      here.FileLocation ?? seen().find((r) => r.FileId === here.FolderId)?.FileLocation ?? ROOT_ID;
    const parent = isRootId(parentId) ? undefined : seen().find((r) => r.FileId === parentId);
    void list(parent ? refOfRecord(parent) : rootRef());
  };

  const blocked = () =>
    moving() ||
    moved().has(destination().FolderId) ||
    props.records.every((r) => sameFolder(r.FileLocation, destination().FolderId));

  async function moveHere(): Promise<void> {
    if (blocked()) return;
    setMoving(true);
    try {
      const target = destination().FolderId;
      await list(destination());
      const toMove = props.records.filter((r) => !sameFolder(r.FileLocation, target));
      if (toMove.length === 0) {
        displayMessage(tr('items_already_at_destination', 'Items already at destination'), true);
        dialog.open = false;
        return;
      }
      await renameOrMoveFile(toMove, target, null, tr);
      displayMessage(tr('moved_successfully', 'Moved successfully'), true);
      void props.manager.fetchUserFileList(props.manager.currentDirectory(), true);
      dialog.open = false;
    } catch (error) {
      console.error('Move Error:', error);
      displayMessage(
        `${tr('move_failed', 'Move failed: ')}${error instanceof Error ? error.message : String(error)}`,
      );
    } finally {
      setMoving(false);
    }
  }

  // The dialog element is ready only once the inner component has mounted it.
  const ready = (element: ModalDialogElement) => {
    dialog = element;
    dialog.addEventListener('closed', () => props.onClosed());
    dialog.open = true;
    void list(rootRef());
  };

  const headline = () =>
    props.records.length === 1
      ? fill(tr('move_item_title', 'Move "{{name}}"'), { name: props.records[0]!.Filename })
      : fill(tr('move_items_title', 'Move {{count}} items'), { count: props.records.length });
  return (
    <ModalDialog
      id="move-dialog"
      width="max-w-xl"
      headline={headline()}
      description={tr('move_dialog_desc', 'Choose a destination folder.')}
      ref={ready}
    >
      <div class="mt-4 rounded-box border border-base-300">
        <FolderNavigator
          current={destination()}
          inDialog
          onBack={goBack}
          onHome={goHome}
          onRefresh={() => void list(destination())}
          tr={tr}
        />
        <div class="max-h-72 min-h-32 overflow-y-auto p-2" data-move-folders>
          <Show
            when={!loading()}
            fallback={
              <div class="flex justify-center p-4">
                <span class="loading loading-spinner" />
              </div>
            }
          >
            <Show
              when={folders().length > 0}
              fallback={
                <div class="p-4 text-center text-sm">
                  <p class="font-medium">{tr('no_subfolders_title', 'No subfolders here')}</p>
                  <p class="opacity-70">
                    {tr(
                      'no_subfolders_desc',
                      'You can move the items here, or go back to pick another folder.',
                    )}
                  </p>
                </div>
              }
            >
              <For each={folders()}>
                {(folder) => (
                  <button
                    type="button"
                    class="btn btn-ghost w-full justify-start normal-case"
                    data-move-target={folder.Filename}
                    onClick={() => void list(refOfRecord(folder))}
                  >
                    <Folder size={18} aria-hidden={true} />
                    <span class="truncate">{folder.Filename}</span>
                  </button>
                )}
              </For>
            </Show>
          </Show>
        </div>
      </div>
      <div class="modal-action">
        <button type="button" class="btn btn-ghost" onClick={() => (dialog.open = false)}>
          {tr('cancel', 'Cancel')}
        </button>
        <button
          type="button"
          class="btn btn-primary"
          data-move-here
          disabled={blocked()}
          onClick={() => void moveHere()}
        >
          {tr('move_here', 'Move here')}
        </button>
      </div>
    </ModalDialog>
  );
}

export function openMoveDialog(manager: FileManager, records: FileRecord[], tr: Tr): void {
  mountDialogView((unmount) => (
    <MoveDialogView manager={manager} records={records} tr={tr} onClosed={unmount} />
  ));
}
