// The upload list dialog: the rows of every upload of this page life, and Stop All, which
// aborts the controller of the file that moves now.
import { ModalDialog } from '../ui/ModalDialog';

export interface UploadDialogProps {
  tr: (key: string, fallback: string) => string;
  onStopAll: () => void;
}

export function UploadDialog(props: UploadDialogProps) {
  return (
    <ModalDialog
      id="upload-dialog"
      headline={props.tr('dialog_uploads_title', 'Uploads')}
      headerActions={
        <button
          type="button"
          id="stop_uploads"
          class="btn btn-sm btn-ghost text-error"
          disabled
          onClick={() => props.onStopAll()}
        >
          {props.tr('dialog_uploads_stop_all', 'Stop All')}
        </button>
      }
    >
      <div id="upload-list" class="mt-4 flex max-h-[60vh] flex-col gap-1 overflow-y-auto" />
    </ModalDialog>
  );
}
