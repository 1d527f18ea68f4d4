// The filter bar: Type, Modified and Created with their menus, Bin, and the chips of the chosen
// filters.
import { ChevronDown, Trash2, X } from 'lucide-solid';
import { For, Show, createSignal } from 'solid-js';
import type { Tr } from './dialogs';
import { DATE_FILTERS, TYPE_FILTERS, hasAnyFilter, type ActiveFilters } from './search';

export interface FileFilterBarProps {
  filters: ActiveFilters;
  onChange: (filters: ActiveFilters) => void;
  onOpenBin: () => void;
  tr: Tr;
}

type Which = 'type' | 'modified' | 'created';

export function FileFilterBar(props: FileFilterBarProps) {
  const [open, setOpen] = createSignal<Which | null>(null);
  const entries = (which: Which) => (which === 'type' ? TYPE_FILTERS : DATE_FILTERS);
  const labelOf = (which: Which, value: string | undefined) => {
    const entry = (
      entries(which) as ReadonlyArray<{ value: string; key: string; label: string }>
    ).find((e) => e.value === value);
    return entry ? props.tr(entry.key, entry.label) : '';
  };
  const names: Record<Which, [string, string]> = {
    type: ['filter_type', 'Type'],
    modified: ['filter_modified', 'Modified'],
    created: ['filter_created', 'Created'],
  };
  const nameOf = (which: Which) => props.tr(...names[which]);
  const choose = (which: Which, value: string) => {
    setOpen(null);
    props.onChange({ ...props.filters, [which]: value });
  };
  const remove = (which: Which) => {
    const next = { ...props.filters };
    delete next[which];
    props.onChange(next);
  };
  const chosen = () => (['type', 'modified', 'created'] as Which[]).filter((w) => props.filters[w]);

  return (
    <div class="flex flex-col gap-2">
      <div id="file-filter-buttons" class="flex flex-wrap items-center gap-2">
        <For each={['type', 'modified', 'created'] as Which[]}>
          {(which) => (
            <div class="relative">
              <button
                type="button"
                class="btn btn-sm"
                classList={{ 'btn-primary': !!props.filters[which] }}
                data-filter-button={which}
                aria-expanded={open() === which}
                onClick={() => setOpen(open() === which ? null : which)}
              >
                {props.filters[which] ? labelOf(which, props.filters[which]) : nameOf(which)}
                <ChevronDown size={14} aria-hidden={true} />
              </button>
              <Show when={open() === which}>
                <ul
                  id={`file-filter-popover-${which}`}
                  class="menu absolute z-20 mt-1 w-48 rounded-box bg-base-100 p-1 shadow-lg"
                  role="menu"
                >
                  <For
                    each={
                      entries(which) as ReadonlyArray<{ value: string; key: string; label: string }>
                    }
                  >
                    {(entry) => (
                      <li>
                        <button
                          type="button"
                          role="menuitem"
                          data-filter-value={entry.value}
                          onClick={() => choose(which, entry.value)}
                        >
                          {props.tr(entry.key, entry.label)}
                        </button>
                      </li>
                    )}
                  </For>
                </ul>
              </Show>
            </div>
          )}
        </For>
        <button
          type="button"
          class="btn btn-sm"
          data-filter-button="bin"
          onClick={() => props.onOpenBin()}
        >
          <Trash2 size={14} aria-hidden={true} />
          {props.tr('filter_bin', 'Bin')}
        </button>
      </div>
      <Show when={hasAnyFilter(props.filters)}>
        <div class="flex flex-wrap items-center gap-2" data-filter-chips>
          <button
            type="button"
            class="badge badge-outline gap-1 py-3"
            data-chip="all"
            onClick={() => props.onChange({})}
          >
            {props.tr('active_filters', 'Active filters:')}
            <X size={12} aria-hidden={true} />
          </button>
          <For each={chosen()}>
            {(which) => (
              <button
                type="button"
                class="badge badge-primary gap-1 py-3"
                data-chip={which}
                onClick={() => remove(which)}
              >
                {which === 'type'
                  ? labelOf(which, props.filters.type)
                  : `${nameOf(which)}: ${labelOf(which, props.filters[which])}`}
                <X size={12} aria-hidden={true} />
              </button>
            )}
          </For>
        </div>
      </Show>
    </div>
  );
}
