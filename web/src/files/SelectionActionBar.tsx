// The selection bar: clear, select all with the count, and the bulk actions.
import { Download, FolderInput, ListMusic, ListPlus, Trash2, X } from 'lucide-solid';
import { For, Show, createEffect } from 'solid-js';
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

// The bulk actions in bar order: what each does, its icon and its label.
const BULK_BUTTONS = [
  ['download', Download, (t: Tr) => t('tooltip_download', 'Download')],
  ['play', ListMusic, (t: Tr) => t('play_queue', 'Play queue')],
  ['playlist', ListPlus, (t: Tr) => t('save_as_playlist', 'Save as playlist')],
  ['move', FolderInput, (t: Tr) => t('tooltip_move', 'Move')],
  ['delete', Trash2, (t: Tr) => t('tooltip_delete', 'Delete')],
] as const;

// Shown only while the selection is two or more audio files.
const AUDIO_ONLY: ReadonlySet<string> = new Set(['play', 'playlist']);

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
  const actions = {
    download: () => props.onDownload(),
    play: () => props.onPlay(),
    playlist: () => props.onSavePlaylist(),
    move: () => props.onMove(),
    delete: () => props.onDelete(),
  };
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
        <For each={BULK_BUTTONS}>
          {([bulk, Icon, label]) => (
            <Show when={!AUDIO_ONLY.has(bulk) || audioOnly()}>
              <button
                type="button"
                class={
                  bulk === 'delete' ? 'btn btn-ghost btn-sm text-error' : 'btn btn-ghost btn-sm'
                }
                data-bulk={bulk}
                disabled={bulk === 'download' && props.selected.some((r) => r.IsFolder)}
                onClick={() => actions[bulk]()}
              >
                <Icon size={16} aria-hidden={true} /> {label(props.tr)}
              </button>
            </Show>
          )}
        </For>
      </div>
    </div>
  );
}
