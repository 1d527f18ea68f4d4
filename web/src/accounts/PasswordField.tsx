// A password input joined with its show/hide button; the button stays out of the tab order.
import { For, Show } from 'solid-js';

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

export interface NewPasswordFieldsProps {
  /** The new password's name; its confirmation is named "confirm-" and that name. */
  name: string;
  /** The new password's label and its confirmation's. */
  labels: readonly [string, string];
  values: readonly [string, string];
  onInputs: readonly [(value: string) => void, (value: string) => void];
  visible: boolean;
  /** The show/hide button, on the first field only: the confirmation follows its switch. */
  onToggle?: () => void;
}

/** A new password and its confirmation, offered as new ones to the password managers. */
export function NewPasswordFields(props: NewPasswordFieldsProps) {
  return (
    <For each={[0, 1] as const}>
      {(i) => (
        <PasswordField
          name={i === 0 ? props.name : `confirm-${props.name}`}
          label={props.labels[i]}
          autocomplete="new-password"
          value={props.values[i]}
          onInput={(value) => props.onInputs[i](value)}
          visible={props.visible}
          onToggle={i === 0 ? props.onToggle : undefined}
        />
      )}
    </For>
  );
}
