// The account pages' message: one information toast at the top centre that stays until the
// user closes it; a new message replaces the text. `data-shown` counts the messages, so the same
// text shown again is still a new message. It lives in the dialog on top while one is open (a
// wrong code is reported while the code dialog stands), so it is never dimmed under a backdrop.
import { Show, createSignal, onCleanup } from 'solid-js';
import { Portal } from 'solid-js/web';
import { keepAboveDialogs, raiseAboveDialogs } from '../ui/top-layer';

export function createMessageToast() {
  const [text, setText] = createSignal('');
  const [visible, setVisible] = createSignal(false);
  const [shown, setShown] = createSignal(0);
  let layer: HTMLElement | null = null;
  const show = (message: string) => {
    setText(message);
    setVisible(true);
    setShown((n) => n + 1);
    if (layer) raiseAboveDialogs(layer);
  };
  const Toast = () => {
    const own = document.createElement('div');
    own.dataset.messageLayer = '';
    layer = own;
    const release = keepAboveDialogs(own);
    onCleanup(() => {
      release();
      own.remove();
      if (layer === own) layer = null;
    });
    return (
      <Portal mount={own}>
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
      </Portal>
    );
  };
  return { show, text, visible, Toast };
}
