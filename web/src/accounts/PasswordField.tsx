// A password input joined with its show/hide button; the button stays out of the tab order.
import { Show } from 'solid-js';

export interface PasswordFieldProps {
  id?: string;
  name?: string;
  label: string;
  value: string;
  onInput: (value: string) => void;
  visible: boolean;
  /** Leave out to show no button (a second field that follows the first one's switch). */
  onToggle?: () => void;
  autocomplete?: string;
  disabled?: boolean;
}

export function PasswordField(props: PasswordFieldProps) {
  return (
    <label class="form-control w-full">
      <span class="label-text mb-1">{props.label}</span>
      <div class="join w-full">
        <input
          id={props.id}
          name={props.name}
          class="input input-bordered join-item w-full"
          type={props.visible ? 'text' : 'password'}
          autocomplete={props.autocomplete}
          required
          disabled={props.disabled}
          value={props.value}
          onInput={(event) => props.onInput(event.currentTarget.value)}
        />
        <Show when={props.onToggle}>
          <button
            type="button"
            class="btn join-item"
            tabIndex={-1}
            aria-label={props.visible ? 'Hide password' : 'Show password'}
            onClick={() => props.onToggle?.()}
          >
            {props.visible ? '🙈' : '👁'}
          </button>
        </Show>
      </div>
    </label>
  );
}
