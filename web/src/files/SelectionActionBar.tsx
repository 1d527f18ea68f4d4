// The selection bar: clear, select all with the count, and the bulk actions.
import { Download, FolderInput, ListMusic, ListPlus, Trash2, X } from 'lucide-solid';
import { Show, createEffect } from 'solid-js';
import { endsWithAny, PLAYLIST_AUDIO } from '../vault/kinds';
import type { Tr } from './dialogs';
import type { FileRecord } from '../vault/records';

export interface SelectionActionBarProps {
  selected: FileRecord[];
  shown: FileRecord[];
  onSelectAll: () => void;
  onClear: () => void;
  onDownload: () => void;
  onMove: () => void;
  onDelete: () => void;
  onPlay: () => void;
  onSavePlaylist: () => void;
  tr: Tr;
}

export function SelectionActionBar(props: SelectionActionBarProps) {
  const count = () => props.selected.length;
  const all = () =>
    props.shown.length > 0 &&
    props.shown.every((r) => props.selected.some((s) => s.FileId === r.FileId));
  const audioOnly = () =>
    count() > 1 &&
    props.selected.every(
      (r) => !r.IsFolder && endsWithAny((r.Filename ?? '').toLowerCase(), PLAYLIST_AUDIO),
    );
  return (
    <div
      id="file-actions-bar"
      class="flex flex-wrap items-center gap-2 rounded-box bg-base-200 px-3 py-2"
    >
      <button
        type="button"
        class="btn btn-ghost btn-sm btn-circle"
        aria-label={props.tr('clear_selection', 'Clear selection')}
        title={props.tr('clear_selection', 'Clear selection')}
        onClick={() => props.onClear()}
      >
        <X size={18} aria-hidden={true} />
      </button>
      <label class="flex items-center gap-2 text-sm">
        <input
          id="toggle_full_selection"
          type="checkbox"
          class="checkbox checkbox-sm"
          checked={all()}
          ref={(e) => createEffect(() => (e.indeterminate = count() > 0 && !all()))}
          onChange={() => (all() ? props.onClear() : props.onSelectAll())}
        />
        <span data-selected-count>
          {props.tr('selected_count', '{count} selected').replace('{count}', String(count()))}
        </span>
      </label>
      <div class="ml-auto flex items-center gap-1">
        <button
          type="button"
          class="btn btn-ghost btn-sm"
          data-bulk="download"
          disabled={props.selected.some((r) => r.IsFolder)}
          onClick={() => props.onDownload()}
        >
          <Download size={16} aria-hidden={true} /> {props.tr('tooltip_download', 'Download')}
        </button>
        <Show when={audioOnly()}>
          <button
            type="button"
            class="btn btn-ghost btn-sm"
            data-bulk="play"
            onClick={() => props.onPlay()}
          >
            <ListMusic size={16} aria-hidden={true} /> {props.tr('play_queue', 'Play queue')}
          </button>
          <button
            type="button"
            class="btn btn-ghost btn-sm"
            data-bulk="playlist"
            onClick={() => props.onSavePlaylist()}
          >
            <ListPlus size={16} aria-hidden={true} />{' '}
            {props.tr('save_as_playlist', 'Save as playlist')}
          </button>
        </Show>
        <button
          type="button"
          class="btn btn-ghost btn-sm"
          data-bulk="move"
          onClick={() => props.onMove()}
        >
          <FolderInput size={16} aria-hidden={true} /> {props.tr('tooltip_move', 'Move')}
        </button>
        <button
          type="button"
          class="btn btn-ghost btn-sm text-error"
          data-bulk="delete"
          onClick={() => props.onDelete()}
        >
          <Trash2 size={16} aria-hidden={true} /> {props.tr('tooltip_delete', 'Delete')}
        </button>
      </div>
    </div>
  );
}
