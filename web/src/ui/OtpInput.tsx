// The six-box input of one-time codes: digits only, paste and auto-fill spread across the boxes,
// and onComplete once per distinct complete code.
import { For, createEffect, createSignal, on, onMount } from 'solid-js';
import { CompletionTracker, OTP_LENGTH, boxesOf, codeOf, digitsOf, fillFrom } from './otp-code';

export interface OtpInputProps {
  value?: string;
  onInput?: (code: string) => void;
  onComplete?: (code: string) => void;
  disabled?: boolean;
  autofocus?: boolean;
}

export function OtpInput(props: OtpInputProps) {
  // eslint-disable-next-line solid/reactivity -- the first boxes; the effect below follows the value
  const [boxes, setBoxes] = createSignal(boxesOf(props.value));
  const inputs: HTMLInputElement[] = [];
  const tracker = new CompletionTracker();

  createEffect(
    on(
      () => props.value,
      (value) => {
        tracker.valueChanged(value);
        setBoxes(boxesOf(value));
      },
    ),
  );

  const focusBox = (index: number) => {
    const target = inputs[Math.max(0, Math.min(OTP_LENGTH - 1, index))];
    target?.focus();
  };

  const emit = (next: string[]) => {
    setBoxes(next);
    // The boxes show what was emitted even while the owner has not handed the value back yet.
    next.forEach((digit, i) => {
      if (inputs[i] && inputs[i]!.value !== digit) inputs[i]!.value = digit;
    });
    const code = codeOf(next);
    props.onInput?.(code);
    const complete = tracker.emit(code);
    // eslint-disable-next-line solid/reactivity -- runs right after the input's handler
    if (complete !== null) queueMicrotask(() => props.onComplete?.(complete));
  };

  const onTyped = (index: number, input: HTMLInputElement) => {
    const digits = digitsOf(input.value);
    if (digits.length >= 2) {
      const { boxes: next, next: after } = fillFrom(boxes(), index, digits);
      emit(next);
      if (after >= OTP_LENGTH) inputs[OTP_LENGTH - 1]?.blur();
      else focusBox(after);
      return;
    }
    const next = [...boxes()];
    next[index] = digits.slice(-1);
    emit(next);
    if (digits.length === 1 && index < OTP_LENGTH - 1) focusBox(index + 1);
  };

  const onPaste = (index: number, event: ClipboardEvent) => {
    const digits = digitsOf(event.clipboardData?.getData('text') ?? '');
    if (!digits) return;
    event.preventDefault();
    const { boxes: next, next: after } = fillFrom(boxes(), index, digits);
    emit(next);
    focusBox(Math.min(after, OTP_LENGTH - 1));
  };

  const onKeyDown = (index: number, event: KeyboardEvent) => {
    switch (event.key) {
      case 'Backspace': {
        const next = [...boxes()];
        if (next[index]) {
          event.preventDefault();
          next[index] = '';
          emit(next);
        } else if (index > 0) {
          event.preventDefault();
          next[index - 1] = '';
          emit(next);
          focusBox(index - 1);
        }
        break;
      }
      case 'ArrowLeft':
        event.preventDefault();
        focusBox(index - 1);
        break;
      case 'ArrowRight':
        event.preventDefault();
        focusBox(index + 1);
        break;
      case 'Home':
        event.preventDefault();
        focusBox(0);
        break;
      case 'End':
        event.preventDefault();
        focusBox(OTP_LENGTH - 1);
        break;
    }
  };

  onMount(() => {
    if (props.autofocus !== false) queueMicrotask(() => inputs[0]?.focus());
  });

  return (
    <div
      role="group"
      aria-label="6-digit verification code"
      class="flex justify-center gap-2"
      data-otp-input
    >
      <For each={Array.from({ length: OTP_LENGTH }, (_, i) => i)}>
        {(index) => (
          <input
            ref={(el) => (inputs[index] = el)}
            type="password"
            inputmode="numeric"
            pattern="[0-9]*"
            maxLength={OTP_LENGTH}
            autocomplete={index === 0 ? 'one-time-code' : 'off'}
            aria-label={`Digit ${index + 1}`}
            class="input input-bordered h-12 w-11 text-center text-lg"
            disabled={props.disabled}
            value={boxes()[index]}
            onFocus={(event) => event.currentTarget.select()}
            onInput={(event) => onTyped(index, event.currentTarget)}
            onPaste={(event) => onPaste(index, event)}
            onKeyDown={(event) => onKeyDown(index, event)}
          />
        )}
      </For>
    </div>
  );
}
