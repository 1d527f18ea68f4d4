// The state rules of the drop-down `Select`, apart from its rendering: which option becomes
// active on opening and on the arrow keys, and which way the list opens.

export interface SelectOption {
  value: string;
  label: string;
  title?: string;
  disabled?: boolean;
}

export type SelectPlacement = 'top' | 'bottom' | 'auto';

/** The list's maximal height; the placement decision measures against it. */
export const SELECT_LIST_MAX_HEIGHT = 240;

/** The index of the selected option, else 0. */
export function openingIndex(options: readonly SelectOption[], value: unknown): number {
  const index = options.findIndex((option) => option.value === value);
  return index >= 0 ? index : 0;
}

/**
 * The next (step 1) or previous (step -1) option that is not disabled, wrapping around at the
 * ends; `from` itself when no other option can be chosen.
 */
export function stepIndex(options: readonly SelectOption[], from: number, step: 1 | -1): number {
  const count = options.length;
  if (count === 0) return -1;
  for (let moved = 1; moved <= count; moved++) {
    const index = (((from + step * moved) % count) + count) % count;
    if (!options[index]?.disabled) return index;
  }
  return from;
}

/** "top" or "bottom" for the list, from the placement property and the room around the button. */
export function listPlacement(
  placement: SelectPlacement | undefined,
  spaceBelow: number,
  spaceAbove: number,
): 'top' | 'bottom' {
  if (placement === 'top') return 'top';
  if (placement === 'bottom') return 'bottom';
  return spaceBelow < SELECT_LIST_MAX_HEIGHT && spaceAbove > spaceBelow ? 'top' : 'bottom';
}

export type SelectKeyOutcome =
  | { kind: 'open' }
  | { kind: 'close' }
  | { kind: 'choose'; index: number }
  | { kind: 'move'; index: number }
  | { kind: 'none' };

/** What a key does, given whether the list is open and which option is active. */
export function selectKey(
  key: string,
  open: boolean,
  options: readonly SelectOption[],
  active: number,
): SelectKeyOutcome {
  if (!open) {
    return ['Enter', ' ', 'ArrowDown', 'ArrowUp'].includes(key)
      ? { kind: 'open' }
      : { kind: 'none' };
  }
  switch (key) {
    case 'Escape':
      return { kind: 'close' };
    case 'Enter':
    case ' ':
      return { kind: 'choose', index: active };
    case 'ArrowDown':
      return { kind: 'move', index: stepIndex(options, active, 1) };
    case 'ArrowUp':
      return { kind: 'move', index: stepIndex(options, active < 0 ? 0 : active, -1) };
    default:
      return { kind: 'none' };
  }
}
