// The two presentations of a record: the grid tile and the list row.
import { CircleCheck, Circle, EllipsisVertical, Play } from 'lucide-solid';
import { Show, createEffect, createMemo, createSignal, on } from 'solid-js';
import { plainSize } from '../crypto/sealed';
import { formatBytes } from '../ui/format-bytes';
import type { Tr } from './dialogs';
import { KindIcon } from './KindIcon';
import {
  AUDIO_OPEN,
  endsWithAny,
  KIND_COLOURS,
  kindOf,
  previewOf,
  VIDEO_OPEN,
} from '../vault/kinds';
import { longPress } from './long-press';
import type { FileRecord } from '../vault/records';

export interface RecordViewProps {
  record: FileRecord;
  index: number;
  selected: boolean;
  anySelected: boolean;
  onToggle: (record: FileRecord) => void;
  onActions: (record: FileRecord) => void;
  onOpen: (record: FileRecord) => void;
  tr: Tr;
}

/** The size a person knows the file by: its plain size, not what the service stores. */
export const shownSize = (record: FileRecord): string =>
  typeof record.FileSize === 'number' ? formatBytes(plainSize(record.FileSize)) : '';

function useTap(props: RecordViewProps) {
  // eslint-disable-next-line solid/reactivity -- called when a press has lasted, like a handler
  const press = longPress(() => props.onToggle(props.record));
  const onClick = () => {
    if (press.consumeClick()) return;
    if (props.anySelected) props.onToggle(props.record);
    else props.onOpen(props.record);
  };
  return { handlers: press.handlers, onClick };
}

/** The preview image, with a shimmering placeholder until it has loaded; the kind's icon without one. */
function Thumb(props: { record: FileRecord; size: number }) {
  const preview = createMemo(() => previewOf(props.record));
  const [state, setState] = createSignal<'loading' | 'shown' | 'failed'>('loading');
  createEffect(on(preview, () => setState('loading'), { defer: true }));
  return (
    <Show
      when={preview() && state() !== 'failed'}
      fallback={<KindIcon record={props.record} size={props.size} />}
    >
      <Show when={state() === 'loading'}>
        <div
          class="skeleton absolute inset-0 rounded-none"
          data-thumb-placeholder
          aria-hidden="true"
        />
      </Show>
      <img
        src={preview()!}
        alt=""
        class="h-full w-full object-cover"
        classList={{ invisible: state() === 'loading' }}
        data-thumb
        onLoad={() => setState('shown')}
        onError={() => setState('failed')}
      />
    </Show>
  );
}

function Mark(props: { selected: boolean }) {
  return (
    <Show when={props.selected} fallback={<Circle size={20} aria-label="Not selected" />}>
      <CircleCheck size={20} class="text-primary" aria-label="Selected" />
    </Show>
  );
}

function ActionsButton(props: RecordViewProps) {
  return (
    <Show when={!props.anySelected} fallback={<Mark selected={props.selected} />}>
      <button
        type="button"
        class="btn btn-ghost btn-xs btn-circle"
        aria-label={props.tr('more_actions', 'More actions')}
        title={props.tr('more_actions', 'More actions')}
        data-more-actions
        onPointerDown={(e) => e.stopPropagation()}
        onClick={(e) => {
          e.stopPropagation();
          props.onActions(props.record);
        }}
      >
        <EllipsisVertical size={18} aria-hidden={true} />
      </button>
    </Show>
  );
}

const isPlayable = (record: FileRecord) => {
  const name = (record.Filename ?? '').toLowerCase();
  return !record.IsFolder && (endsWithAny(name, AUDIO_OPEN) || endsWithAny(name, VIDEO_OPEN));
};

export function FileGridCard(props: RecordViewProps) {
  const tap = useTap(props);
  return (
    <div
      class="card relative cursor-pointer select-none bg-base-200 p-2 transition hover:bg-base-300"
      classList={{ 'ring-2 ring-primary': props.selected }}
      style={{ 'animation-delay': `${Math.min(props.index, 20) * 0.04}s` }}
      data-selected={props.selected ? 'true' : 'false'}
      data-file-id={props.record.FileId}
      data-record-name={props.record.Filename}
      {...tap.handlers}
      onClick={tap.onClick}
    >
      <div class="absolute right-1 top-1 z-[1]">
        <ActionsButton {...props} />
      </div>
      <div class="relative flex aspect-square items-center justify-center overflow-hidden rounded-box bg-base-100">
        <Thumb record={props.record} size={48} />
        <Show when={isPlayable(props.record)}>
          <span class="badge badge-sm absolute bottom-1 left-1" aria-hidden="true">
            <Play size={12} />
          </span>
        </Show>
      </div>
      <div
        class="mt-2 line-clamp-2 break-all text-sm font-medium"
        title={props.record.Filename}
        data-name
      >
        {props.record.Filename}
      </div>
      <div class="text-xs opacity-70">
        {props.record.IsFolder ? props.tr('kind_folder', 'Folder') : shownSize(props.record)}
      </div>
    </div>
  );
}

const shortDate = (iso: string | undefined): string => {
  if (!iso) return '—';
  const date = new Date(iso);
  if (Number.isNaN(date.getTime())) return '—';
  return date.toLocaleDateString(undefined, { year: '2-digit', month: 'short', day: 'numeric' });
};

export function FileListRow(props: Omit<RecordViewProps, 'index'> & { index?: number }) {
  const tap = useTap(props as RecordViewProps);
  const second = () => {
    const r = props.record;
    if (r.IsFolder) return props.tr('kind_folder', 'Folder');
    const date = shortDate(r.LastModified || r.UploadTimestamp);
    return typeof r.FileSize === 'number' ? `${date} · ${shownSize(r)}` : date;
  };
  return (
    <div
      class="flex cursor-pointer select-none items-center gap-3 rounded-box px-2 py-2 hover:bg-base-200"
      classList={{ 'bg-primary/10': props.selected }}
      data-selected={props.selected ? 'true' : 'false'}
      data-file-id={props.record.FileId}
      data-record-name={props.record.Filename}
      {...tap.handlers}
      onClick={tap.onClick}
    >
      <div
        class="relative flex h-10 w-10 shrink-0 items-center justify-center overflow-hidden rounded-lg"
        style={{
          'background-color': `color-mix(in srgb, ${KIND_COLOURS[kindOf(props.record)]} 15%, transparent)`,
        }}
      >
        <Thumb record={props.record} size={22} />
      </div>
      <div class="min-w-0 flex-1">
        <div class="truncate text-sm font-medium" title={props.record.Filename} data-name>
          {props.record.Filename}
        </div>
        <div class="text-xs opacity-70">{second()}</div>
      </div>
      <ActionsButton {...(props as RecordViewProps)} />
    </div>
  );
}
