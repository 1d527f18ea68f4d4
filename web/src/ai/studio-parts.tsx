// The pieces both studios show and handle alike: the way back to the vault, the Generate button,
// the row of buttons under a result and the text a failure leaves for the user.
import { useNavigate } from '@solidjs/router';
import { For } from 'solid-js';

/** The failure's own message, or the fallback where it has none. */
export const messageOf = (error: unknown, fallback: string) =>
  (error instanceof Error && error.message) || fallback;

export function BackToVaultButton() {
  const navigate = useNavigate();
  return (
    <button
      type="button"
      class="btn btn-ghost btn-sm"
      aria-label="Back to vault"
      onClick={() => navigate('/dashboard')}
    >
      ←
    </button>
  );
}

/** A studio's Generate button: off while its prompt is blank or a request is under way. */
export function GenerateButton(props: {
  action: string;
  /** Classes beside the button's own. */
  class?: string;
  prompt: string;
  busy: boolean;
  run: () => Promise<void>;
}) {
  return (
    <button
      type="button"
      class={props.class ? `btn btn-primary btn-sm ${props.class}` : 'btn btn-primary btn-sm'}
      data-action={props.action}
      disabled={!props.prompt.trim() || props.busy}
      onClick={() => void props.run()}
    >
      Generate
    </button>
  );
}

/** A button under a result: what it does (its data-action), its classes and its text. */
export type StudioAction<A extends string> = readonly [action: A, look: string, label: string];

/** The buttons under a result, in the table's order; `busy` turns one off while it runs. */
export function StudioActions<A extends string>(props: {
  class: string;
  actions: readonly StudioAction<A>[];
  busy?: (action: A) => boolean;
  run: (action: A) => void;
}) {
  return (
    <div class={props.class}>
      <For each={props.actions}>
        {([action, look, label]) => (
          <button
            type="button"
            class={look}
            data-action={action}
            disabled={props.busy?.(action)}
            onClick={() => props.run(action)}
          >
            {label}
          </button>
        )}
      </For>
    </div>
  );
}
