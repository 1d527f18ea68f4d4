// The upload list dialog: the rows of every upload of this page life, and Stop All, which
// aborts the controller of the file that moves now.
import { onCleanup } from 'solid-js';
import { ModalDialog } from '../ui/ModalDialog';
import { setUploadList, uploadsStoppable } from './status';

export interface UploadDialogProps {
  tr: (key: string, fallback: string) => string;
  onStopAll: () => void;
}

export function UploadDialog(props: UploadDialogProps) {
  let list!: HTMLDivElement;
  onCleanup(() => setUploadList(null));
  return (
    <ModalDialog
      id="upload-dialog"
      headline={props.tr('dialog_uploads_title', 'Uploads')}
      ref={(dialog) => setUploadList({ dialog, list })}
      headerActions={
        <button
          type="button"
          id="stop_uploads"
          class="btn btn-sm btn-ghost text-error"
          disabled={!uploadsStoppable()}
          onClick={() => props.onStopAll()}
        >
          {props.tr('dialog_uploads_stop_all', 'Stop All')}
        </button>
      }
    >
      <div
        id="upload-list"
        class="mt-4 flex max-h-[60vh] flex-col gap-1 overflow-y-auto"
        ref={list}
      />
    </ModalDialog>
  );
}
