// The account pages' message: one information toast at the top centre that stays until the
// user closes it; a new message replaces the text. `data-shown` counts the messages, so the same
// text shown again is still a new message.
import { Show, createSignal } from 'solid-js';

export function createMessageToast() {
  const [text, setText] = createSignal('');
  const [visible, setVisible] = createSignal(false);
  const [shown, setShown] = createSignal(0);
  const show = (message: string) => {
    setText(message);
    setVisible(true);
    setShown((n) => n + 1);
  };
  const Toast = () => (
    <Show when={visible()}>
      <div
        class="toast toast-top toast-center z-50"
        data-testid="auth-message"
        data-shown={shown()}
      >
        <div role="alert" class="alert alert-info">
          <span data-auth-message-text>{text()}</span>
          <button
            type="button"
            class="btn btn-ghost btn-xs"
            aria-label="Close"
            onClick={() => setVisible(false)}
          >
            ✕
          </button>
        </div>
      </div>
    </Show>
  );
  return { show, text, visible, Toast };
}
