// The drop-down used instead of the native select: a button (role combobox) and a list of option
// buttons, driven by the pointer and the keyboard. Its document listeners live while it is mounted.
import ChevronDown from 'lucide-solid/icons/chevron-down';
import { For, Show, createSignal, onCleanup, onMount } from 'solid-js';
import {
  listPlacement,
  openingIndex,
  selectKey,
  type SelectOption,
  type SelectPlacement,
} from './select-logic';

export type { SelectOption } from './select-logic';

export interface SelectProps {
  options: readonly SelectOption[];
  value?: string;
  onChange?: (value: string) => void;
  placeholder?: string;
  size?: 'xs' | 'sm';
  placement?: SelectPlacement;
  ariaLabel?: string;
  class?: string;
  id?: string;
}

const SIZE_CLASSES = { xs: 'select-xs text-xs', sm: 'select-sm text-sm' } as const;

export function Select(props: SelectProps) {
  const [open, setOpen] = createSignal(false);
  const [active, setActive] = createSignal(-1);
  // openList places the list before it shows.
  const [placement, setPlacement] = createSignal<'top' | 'bottom'>('bottom');
  let root: HTMLDivElement | undefined;
  let button: HTMLButtonElement | undefined;

  const selected = () => props.options.find((option) => option.value === props.value);

  const close = () => {
    setOpen(false);
    setActive(-1);
  };

  const openList = () => {
    setActive(openingIndex(props.options, props.value));
    if ((props.placement ?? 'auto') === 'auto' && button) {
      const rect = button.getBoundingClientRect();
      setPlacement(listPlacement('auto', window.innerHeight - rect.bottom, rect.top));
    } else {
      setPlacement(listPlacement(props.placement, 0, 0));
    }
    setOpen(true);
  };

  const choose = (index: number) => {
    const option = props.options[index];
    if (!option || option.disabled) return;
    props.onChange?.(option.value);
    close();
  };

  const onKeyDown = (event: KeyboardEvent) => {
    const outcome = selectKey(event.key, open(), props.options, active());
    switch (outcome.kind) {
      case 'open':
        event.preventDefault();
        openList();
        break;
      case 'close':
        event.preventDefault();
        close();
        break;
      case 'choose':
        event.preventDefault();
        choose(outcome.index);
        break;
      case 'move':
        event.preventDefault();
        setActive(outcome.index);
        break;
    }
  };

  onMount(() => {
    const outside = (event: Event) => {
      if (open() && root && !event.composedPath().includes(root)) close();
    };
    document.addEventListener('mousedown', outside);
    document.addEventListener('touchstart', outside, { passive: true });
    onCleanup(() => {
      document.removeEventListener('mousedown', outside);
      document.removeEventListener('touchstart', outside);
    });
  });

  return (
    <div ref={root} class={`relative inline-block ${props.class ?? ''}`} data-select>
      <button
        ref={button}
        id={props.id}
        type="button"
        role="combobox"
        aria-haspopup="listbox"
        aria-expanded={open()}
        aria-label={props.ariaLabel}
        data-value={props.value ?? ''}
        class={`select flex w-full items-center justify-between gap-2 pe-2 ${props.size ? SIZE_CLASSES[props.size] : ''}`}
        // The style sheet's own arrow cannot turn with the list; the chevron below does.
        style={{ 'background-image': 'none' }}
        onClick={() => (open() ? close() : openList())}
        onKeyDown={onKeyDown}
      >
        <span class="truncate">{selected()?.label ?? props.placeholder ?? ''}</span>
        <ChevronDown
          size={16}
          aria-hidden="true"
          data-chevron
          class="shrink-0 transition-transform"
          style={{ transform: open() ? 'rotate(180deg)' : 'none' }}
        />
      </button>
      <Show when={open()}>
        <div
          role="listbox"
          class={`absolute left-0 z-50 max-h-[240px] min-w-full overflow-y-auto rounded-box border border-base-300 bg-base-100 p-1 shadow-lg ${
            placement() === 'top' ? 'bottom-full mb-1' : 'top-full mt-1'
          }`}
          data-placement={placement()}
        >
          <For each={props.options}>
            {(option, index) => (
              <button
                type="button"
                role="option"
                aria-selected={option.value === props.value}
                title={option.title}
                disabled={option.disabled}
                data-value={option.value}
                data-active={index() === active() ? '' : undefined}
                class={`block w-full rounded-field px-3 py-1.5 text-left ${
                  option.value === props.value ? 'text-primary font-semibold' : ''
                } ${index() === active() ? 'bg-base-300' : ''} ${option.disabled ? 'opacity-50' : ''}`}
                onMouseEnter={() => setActive(index())}
                onClick={() => choose(index())}
              >
                {option.label}
              </button>
            )}
          </For>
        </div>
      </Show>
    </div>
  );
}
