// The download list dialog: the rows of every download of this page life, and Stop All, which
// aborts the last download started.
import { onCleanup } from 'solid-js';
import { ModalDialog } from '../ui/ModalDialog';
import { downloadsStoppable, setDownloadList } from './status';

export interface DownloadDialogProps {
  tr: (key: string, fallback: string) => string;
  onStopAll: () => void;
}

export function DownloadDialog(props: DownloadDialogProps) {
  let list!: HTMLDivElement;
  onCleanup(() => setDownloadList(null));
  return (
    <ModalDialog
      id="download-dialog"
      headline={props.tr('dialog_downloads_title', 'Downloads')}
      ref={(dialog) => setDownloadList({ dialog, list })}
      headerActions={
        <button
          type="button"
          id="stop_downloads"
          class="btn btn-ghost btn-sm"
          disabled={!downloadsStoppable()}
          onClick={() => props.onStopAll()}
        >
          {props.tr('dialog_downloads_stop_all', 'Stop All')}
        </button>
      }
    >
      <div id="download-list" ref={list} class="mt-3 flex max-h-96 flex-col overflow-y-auto" />
    </ModalDialog>
  );
}
