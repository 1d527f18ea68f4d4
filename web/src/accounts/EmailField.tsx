// The e-mail input of the account forms, with its label.
export interface EmailFieldProps {
  id?: string;
  label: string;
  value: string;
  onInput: (value: string) => void;
  disabled?: boolean;
}

export function EmailField(props: EmailFieldProps) {
  return (
    <label class="form-control w-full">
      <span class="label-text mb-1">{props.label}</span>
      <input
        id={props.id}
        class="input input-bordered w-full"
        type="email"
        name="email"
        autocomplete="email"
        required
        disabled={props.disabled}
        value={props.value}
        onInput={(event) => props.onInput(event.currentTarget.value)}
      />
    </label>
  );
}
