// @vitest-environment happy-dom
import { createSignal } from 'solid-js';
import { render } from 'solid-js/web';
import { afterEach, describe, expect, test, vi } from 'vitest';
import { CompletionTracker, boxesOf, codeOf, fillFrom } from './otp-code';
import { OtpInput } from './OtpInput';

describe('the rules', () => {
  test.each([
    ['123456', ['1', '2', '3', '4', '5', '6']],
    ['12-34-56', ['1', '2', '3', '4', '5', '6']],
    ['1234567', ['1', '2', '3', '4', '5', '6']],
    ['12', ['1', '2', '', '', '', '']],
    ['', ['', '', '', '', '', '']],
    [undefined, ['', '', '', '', '', '']],
  ])('the boxes of %j', (value, boxes) => {
    expect(boxesOf(value)).toEqual(boxes);
  });

  test('an emptied box closes up in the code', () => {
    expect(codeOf(['1', '2', '', '4', '5', '6'])).toBe('12456');
  });

  test.each([
    [0, '123456', ['1', '2', '3', '4', '5', '6'], 6],
    [2, '98', ['', '', '9', '8', '', ''], 4],
    [4, '789', ['', '', '', '', '7', '8'], 6],
    [0, '12345678', ['1', '2', '3', '4', '5', '6'], 6],
  ])('filling from box %i with %s', (from, digits, boxes, next) => {
    expect(fillFrom(boxesOf(''), from, digits)).toEqual({ boxes, next });
  });

  test('completion once per distinct code; a shorter code or a reset forgets it', () => {
    const tracker = new CompletionTracker();
    expect(tracker.emit('123456')).toBe('123456');
    expect(tracker.emit('123456')).toBeNull();
    expect(tracker.emit('654321')).toBe('654321');
    expect(tracker.emit('12345')).toBeNull();
    expect(tracker.emit('654321')).toBe('654321');
    tracker.valueChanged('');
    expect(tracker.emit('654321')).toBe('654321');
    tracker.valueChanged('654321');
    expect(tracker.emit('654321')).toBeNull();
  });
});

describe('the component', () => {
  let dispose: () => void = () => {};
  afterEach(() => {
    dispose();
    document.body.replaceChildren();
  });

  async function mount(initial = '', extra: { disabled?: boolean; autofocus?: boolean } = {}) {
    const host = document.createElement('div');
    document.body.append(host);
    const [value, setValue] = createSignal(initial);
    const onComplete = vi.fn();
    const onInput = vi.fn((code: string) => setValue(code));
    dispose = render(
      () => <OtpInput value={value()} onInput={onInput} onComplete={onComplete} {...extra} />,
      host,
    );
    await Promise.resolve();
    const boxes = [...host.querySelectorAll('input')];
    const shown = () => boxes.map((b) => b.value).join('|');
    const paste = (index: number, text: string) => {
      const event = new Event('paste', { bubbles: true, cancelable: true }) as ClipboardEvent;
      Object.defineProperty(event, 'clipboardData', { value: { getData: () => text } });
      boxes[index]!.dispatchEvent(event);
      return event.defaultPrevented;
    };
    const type = (index: number, text: string) => {
      boxes[index]!.value = text;
      boxes[index]!.dispatchEvent(new Event('input', { bubbles: true }));
    };
    const key = (index: number, name: string) => {
      const event = new KeyboardEvent('keydown', { key: name, bubbles: true, cancelable: true });
      boxes[index]!.dispatchEvent(event);
      return event.defaultPrevented;
    };
    return { host, boxes, shown, paste, type, key, setValue, onComplete, onInput };
  }

  test('six numeric password boxes in a labelled group; the first takes the focus', async () => {
    const { host, boxes } = await mount();
    expect(host.querySelector('[role="group"]')!.getAttribute('aria-label')).toBe(
      '6-digit verification code',
    );
    expect(boxes.map((b) => b.getAttribute('aria-label'))).toEqual(
      [1, 2, 3, 4, 5, 6].map((n) => `Digit ${n}`),
    );
    expect(boxes.map((b) => b.getAttribute('autocomplete'))).toEqual([
      'one-time-code',
      'off',
      'off',
      'off',
      'off',
      'off',
    ]);
    expect(boxes.every((b) => b.type === 'password' && b.inputMode === 'numeric')).toBe(true);
    expect(document.activeElement).toBe(boxes[0]);
  });

  test('autofocus false leaves the focus; disabled disables every box', async () => {
    const { boxes } = await mount('', { autofocus: false, disabled: true });
    expect(document.activeElement).not.toBe(boxes[0]);
    expect(boxes.every((b) => b.disabled)).toBe(true);
  });

  test('pasting 12-34-56 fills all boxes and completes once; the same value again does not', async () => {
    const { paste, shown, onComplete, onInput, setValue, type } = await mount();
    expect(paste(0, '12-34-56')).toBe(true);
    await Promise.resolve();
    expect(shown()).toBe('1|2|3|4|5|6');
    expect(onInput).toHaveBeenLastCalledWith('123456');
    expect(onComplete).toHaveBeenCalledExactlyOnceWith('123456');
    setValue('123456');
    paste(0, '123456');
    await Promise.resolve();
    expect(onComplete).toHaveBeenCalledTimes(1);
    // After a reset the same code completes again.
    setValue('');
    expect(shown()).toBe('|||||');
    for (const [i, d] of [...'123456'].entries()) type(i, d);
    await Promise.resolve();
    expect(onComplete).toHaveBeenCalledTimes(2);
    expect(onComplete).toHaveBeenLastCalledWith('123456');
  });

  test('a paste without digits proceeds as usual', async () => {
    const { paste, onInput } = await mount();
    expect(paste(0, 'abc')).toBe(false);
    expect(onInput).not.toHaveBeenCalled();
  });

  test('a paste into box 3 fills from there (the code closes up) and focuses the box after the last filled one', async () => {
    const { paste, shown, boxes, onInput } = await mount();
    paste(2, '98');
    expect(onInput).toHaveBeenLastCalledWith('98');
    expect(shown()).toBe('9|8||||');
    expect(document.activeElement).toBe(boxes[4]);
  });

  test('typing moves on; an auto-fill spreads its digits', async () => {
    const { type, shown, boxes, onInput } = await mount();
    type(0, '7');
    expect(document.activeElement).toBe(boxes[1]);
    type(1, '4321');
    expect(shown()).toBe('7|4|3|2|1|');
    expect(document.activeElement).toBe(boxes[5]);
    type(5, 'x');
    expect(onInput).toHaveBeenLastCalledWith('74321');
  });

  test('emptying box 3 of 123456 gives 12456 in the first five boxes', async () => {
    const { type, shown, onInput, onComplete } = await mount('123456');
    type(2, '');
    expect(onInput).toHaveBeenLastCalledWith('12456');
    expect(shown()).toBe('1|2|4|5|6|');
    await Promise.resolve();
    expect(onComplete).not.toHaveBeenCalled();
  });

  test('Backspace on a filled box empties it; on an empty one it empties and moves to the previous', async () => {
    const { key, boxes, onInput } = await mount('12');
    expect(key(1, 'Backspace')).toBe(true);
    expect(onInput).toHaveBeenLastCalledWith('1');
    boxes[1]!.focus();
    expect(key(1, 'Backspace')).toBe(true);
    expect(onInput).toHaveBeenLastCalledWith('');
    expect(document.activeElement).toBe(boxes[0]);
    expect(key(0, 'Backspace')).toBe(false);
  });

  test('arrows, Home and End move between boxes', async () => {
    const { key, boxes } = await mount();
    key(0, 'ArrowRight');
    expect(document.activeElement).toBe(boxes[1]);
    key(1, 'ArrowLeft');
    expect(document.activeElement).toBe(boxes[0]);
    key(0, 'End');
    expect(document.activeElement).toBe(boxes[5]);
    key(5, 'ArrowRight');
    expect(document.activeElement).toBe(boxes[5]);
    key(5, 'Home');
    expect(document.activeElement).toBe(boxes[0]);
  });
});
