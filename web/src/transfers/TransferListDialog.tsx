// The upload and the download list dialogs: the rows of every transfer of this page life, and
// Stop All, which aborts the controller of the upload that moves now or of the last download
// started. The lists are handed to ./status.ts, where the transfers fill them.
import { onCleanup } from 'solid-js';
import type { TranslateOr } from '../lang/translate';
import { ModalDialog } from '../ui/ModalDialog';
import {
  downloadsStoppable,
  setDownloadList,
  setUploadList,
  uploadsStoppable,
  type TransferList,
} from './status';

const KINDS = {
  upload: {
    ids: ['upload-dialog', 'stop_uploads', 'upload-list'],
    texts: [
      ['dialog_uploads_title', 'Uploads'],
      ['dialog_uploads_stop_all', 'Stop All'],
    ],
    stopClass: 'btn btn-sm btn-ghost text-error',
    listClass: 'mt-4 flex max-h-[60vh] flex-col gap-1 overflow-y-auto',
    stoppable: uploadsStoppable,
    hand: setUploadList,
  },
  download: {
    ids: ['download-dialog', 'stop_downloads', 'download-list'],
    texts: [
      ['dialog_downloads_title', 'Downloads'],
      ['dialog_downloads_stop_all', 'Stop All'],
    ],
    stopClass: 'btn btn-ghost btn-sm',
    listClass: 'mt-3 flex max-h-96 flex-col overflow-y-auto',
    stoppable: downloadsStoppable,
    hand: setDownloadList,
  },
} satisfies Record<
  string,
  {
    ids: [string, string, string];
    texts: [[string, string], [string, string]];
    stopClass: string;
    listClass: string;
    stoppable: () => boolean;
    hand: (elements: TransferList | null) => void;
  }
>;

export interface TransferListDialogProps {
  kind: keyof typeof KINDS;
  tr: TranslateOr;
  onStopAll: () => void;
}

export function TransferListDialog(props: TransferListDialogProps) {
  // A dialog keeps its kind for its life: its element ids and hand-off are fixed when it mounts.
  // eslint-disable-next-line solid/reactivity
  const kind = KINDS[props.kind];
  const [dialogId, stopId, listId] = kind.ids;
  const [title, stopAll] = kind.texts;
  let list!: HTMLDivElement;
  onCleanup(() => kind.hand(null));
  return (
    <ModalDialog
      id={dialogId}
      headline={props.tr(...title)}
      ref={(dialog) => kind.hand({ dialog, list })}
      headerActions={
        <button
          type="button"
          id={stopId}
          class={kind.stopClass}
          disabled={!kind.stoppable()}
          onClick={() => props.onStopAll()}
        >
          {props.tr(...stopAll)}
        </button>
      }
    >
      <div id={listId} ref={list} class={kind.listClass} />
    </ModalDialog>
  );
}
