// @vitest-environment happy-dom
import { createSignal } from 'solid-js';
import { render } from 'solid-js/web';
import { afterEach, describe, expect, test, vi } from 'vitest';
import { Select } from './Select';
import {
  listPlacement,
  openingIndex,
  selectKey,
  stepIndex,
  type SelectOption,
} from './select-logic';

const OPTIONS: SelectOption[] = [
  { value: 'a', label: 'Alpha' },
  { value: 'b', label: 'Beta', disabled: true },
  { value: 'c', label: 'Gamma', title: 'third' },
  { value: 'd', label: 'Delta' },
];

describe('the rules', () => {
  test.each([
    ['c', 2],
    ['missing', 0],
    [undefined, 0],
  ])('opening with value %s makes %i active', (value, index) => {
    expect(openingIndex(OPTIONS, value)).toBe(index);
  });

  test.each([
    [0, 1, 2],
    [2, 1, 3],
    [3, 1, 0],
    [0, -1, 3],
    [2, -1, 0],
    [-1, 1, 0],
  ] as const)(
    'from %i stepping %i lands on %i, skipping disabled and wrapping',
    (from, step, to) => {
      expect(stepIndex(OPTIONS, from, step)).toBe(to);
    },
  );

  test('only disabled options around: the active one stays; no options: -1', () => {
    const lonely = [
      { value: 'x', label: 'X' },
      { value: 'y', label: 'Y', disabled: true },
    ];
    expect(stepIndex(lonely, 0, 1)).toBe(0);
    expect(stepIndex([], 0, 1)).toBe(-1);
  });

  test.each([
    ['auto', 100, 500, 'top'],
    ['auto', 100, 50, 'bottom'],
    ['auto', 300, 800, 'bottom'],
    [undefined, 100, 500, 'top'],
    ['bottom', 10, 900, 'bottom'],
    ['top', 900, 10, 'top'],
  ] as const)(
    'placement %s with %i below and %i above opens %s',
    (placement, below, above, expected) => {
      expect(listPlacement(placement, below, above)).toBe(expected);
    },
  );

  test.each([
    ['Enter', false, -1, { kind: 'open' }],
    [' ', false, -1, { kind: 'open' }],
    ['ArrowDown', false, -1, { kind: 'open' }],
    ['ArrowUp', false, -1, { kind: 'open' }],
    ['Escape', false, -1, { kind: 'none' }],
    ['a', false, -1, { kind: 'none' }],
    ['Escape', true, 2, { kind: 'close' }],
    ['Enter', true, 2, { kind: 'choose', index: 2 }],
    [' ', true, 3, { kind: 'choose', index: 3 }],
    ['ArrowDown', true, 3, { kind: 'move', index: 0 }],
    ['ArrowUp', true, 2, { kind: 'move', index: 0 }],
    ['Tab', true, 2, { kind: 'none' }],
  ] as const)('%j while open=%s with %i active: %j', (key, open, active, outcome) => {
    expect(selectKey(key, open, OPTIONS, active)).toEqual(outcome);
  });
});

describe('the component', () => {
  let dispose: () => void = () => {};
  afterEach(() => {
    dispose();
    document.body.replaceChildren();
  });

  function mount(props: Partial<Parameters<typeof Select>[0]> = {}) {
    const host = document.createElement('div');
    document.body.append(host);
    const onChange = vi.fn();
    const [value, setValue] = createSignal<string | undefined>(props.value ?? 'c');
    dispose = render(
      () => (
        <Select
          options={OPTIONS}
          value={value()}
          onChange={(v) => {
            onChange(v);
            setValue(v);
          }}
          placeholder="Pick one"
          size="sm"
          ariaLabel="Letter"
          {...props}
        />
      ),
      host,
    );
    const button = host.querySelector<HTMLButtonElement>('button[role="combobox"]')!;
    const key = (name: string) => {
      const event = new KeyboardEvent('keydown', { key: name, bubbles: true, cancelable: true });
      button.dispatchEvent(event);
      return event.defaultPrevented;
    };
    const active = () => host.querySelector('[role="option"][data-active]')?.textContent ?? null;
    const list = () => host.querySelector('[role="listbox"]');
    return { host, button, key, active, list, onChange, setValue };
  }

  test('shows the selected label, else the placeholder, with combobox semantics and size classes', () => {
    const { button, setValue } = mount();
    expect(button.textContent).toBe('Gamma');
    expect(button.getAttribute('aria-haspopup')).toBe('listbox');
    expect(button.getAttribute('aria-expanded')).toBe('false');
    expect(button.getAttribute('aria-label')).toBe('Letter');
    expect(button.className).toContain('select-sm text-sm');
    setValue('zzz');
    expect(button.textContent).toBe('Pick one');
  });

  test('the keyboard opens on the selected option, moves past disabled ones, wraps and chooses', () => {
    const { button, key, active, list, onChange } = mount();
    expect(key('ArrowDown')).toBe(true);
    expect(button.getAttribute('aria-expanded')).toBe('true');
    expect(active()).toBe('Gamma');
    key('ArrowDown');
    expect(active()).toBe('Delta');
    key('ArrowDown');
    expect(active()).toBe('Alpha');
    key('ArrowDown');
    expect(active()).toBe('Gamma');
    key('ArrowUp');
    expect(active()).toBe('Alpha');
    expect(key('Enter')).toBe(true);
    expect(onChange).toHaveBeenCalledExactlyOnceWith('a');
    expect(list()).toBeNull();
    expect(button.textContent).toBe('Alpha');
  });

  test('Escape closes without choosing; Space opens and chooses; the chevron turns while open', () => {
    const { button, key, list, onChange } = mount();
    const chevron = () => button.querySelector<SVGElement>('svg[data-chevron]')!.style.transform;
    expect(chevron()).toBe('none');
    key(' ');
    expect(list()).not.toBeNull();
    expect(chevron()).toBe('rotate(180deg)');
    key('Escape');
    expect(list()).toBeNull();
    expect(chevron()).toBe('none');
    expect(onChange).not.toHaveBeenCalled();
    key(' ');
    key(' ');
    expect(onChange).toHaveBeenCalledExactlyOnceWith('c');
  });

  test('options carry selection, title and disabled; a disabled one cannot be chosen by the pointer', () => {
    const { button, host, onChange, list } = mount();
    button.click();
    const options = [...host.querySelectorAll<HTMLButtonElement>('[role="option"]')];
    expect(options.map((o) => o.getAttribute('aria-selected'))).toEqual([
      'false',
      'false',
      'true',
      'false',
    ]);
    expect(options[2]!.title).toBe('third');
    expect(options[1]!.disabled).toBe(true);
    options[1]!.dispatchEvent(new MouseEvent('mouseenter'));
    options[1]!.click();
    expect(onChange).not.toHaveBeenCalled();
    expect(list()).not.toBeNull();
    options[3]!.click();
    expect(onChange).toHaveBeenCalledExactlyOnceWith('d');
  });

  test('a press outside closes it; near the bottom of the window "auto" opens upwards', () => {
    const { button, list } = mount();
    vi.spyOn(button, 'getBoundingClientRect').mockReturnValue({
      top: window.innerHeight - 60,
      bottom: window.innerHeight - 20,
    } as DOMRect);
    button.click();
    expect(list()!.getAttribute('data-placement')).toBe('top');
    document.body.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
    expect(list()).toBeNull();
    expect(button.getAttribute('aria-expanded')).toBe('false');
  });
});
