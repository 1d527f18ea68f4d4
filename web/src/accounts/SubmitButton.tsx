// The submit button of the account forms: a spinner in front of its label and no second press
// while the form's request runs.
import { Show } from 'solid-js';

export function SubmitButton(props: { id?: string; busy: boolean; label: string }) {
  return (
    <button id={props.id} type="submit" class="btn btn-primary" disabled={props.busy}>
      <Show when={props.busy}>
        <span class="loading loading-spinner" />
      </Show>
      {props.label}
    </button>
  );
}
