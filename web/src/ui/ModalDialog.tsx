// The shared dialog component: a modal dialog element with the shared modal behaviour,
// a headline and a description (hidden while empty, also settable later as properties of the
// element), optional header actions, a close button unless hidden, full screen or a width.
import { X } from 'lucide-solid';
import { Show, createComputed, createSignal, onMount, type JSX } from 'solid-js';
import { render } from 'solid-js/web';
import { enableDialogCompat, type CompatDialog } from './dialog-compat';

export interface ModalDialogElement extends CompatDialog {
  headline: string;
  description: string;
}

export interface ModalDialogProps {
  id: string;
  headline?: string;
  description?: string;
  headerActions?: JSX.Element;
  children?: JSX.Element;
  hideCloseButton?: boolean;
  fullScreen?: boolean;
  width?: string;
  preventOutsideClose?: boolean;
  ref?: (dialog: ModalDialogElement) => void;
}

export function ModalDialog(props: ModalDialogProps) {
  const [headline, setHeadline] = createSignal('');
  const [description, setDescription] = createSignal('');
  // The props set the texts again whenever they change (another language); the element's
  // properties set them in between.
  createComputed(() => setHeadline(props.headline ?? ''));
  createComputed(() => setDescription(props.description ?? ''));
  let dialog!: ModalDialogElement;
  onMount(() => {
    enableDialogCompat(dialog);
    dialog.__preventOutsideClose = !!props.preventOutsideClose;
    Object.defineProperty(dialog, 'headline', {
      configurable: true,
      get: headline,
      set: (v: string) => setHeadline(v ?? ''),
    });
    Object.defineProperty(dialog, 'description', {
      configurable: true,
      get: description,
      set: (v: string) => setDescription(v ?? ''),
    });
    props.ref?.(dialog);
  });
  return (
    <dialog ref={(e) => (dialog = e as ModalDialogElement)} id={props.id} class="modal">
      <div
        class="modal-box relative"
        classList={{
          'h-screen max-h-screen w-screen max-w-none rounded-none': !!props.fullScreen,
          [props.width ?? 'max-w-2xl']: !props.fullScreen,
        }}
      >
        <div class="absolute right-3 top-3 flex items-center gap-1">
          {props.headerActions}
          <Show when={!props.hideCloseButton}>
            <button
              type="button"
              class="btn btn-sm btn-circle btn-ghost"
              aria-label="Close"
              onClick={() => (dialog.open = false)}
            >
              <X size={18} aria-hidden={true} />
            </button>
          </Show>
        </div>
        <Show when={headline()}>
          <h3 class="px-10 text-center text-lg font-bold">{headline()}</h3>
        </Show>
        <Show when={description()}>
          <p class="mt-2 text-center text-sm opacity-80">{description()}</p>
        </Show>
        {props.children}
      </div>
    </dialog>
  );
}

/**
 * Mounts a dialog view of its own in a new host at the end of the body; the view calls `unmount`
 * once it has closed, and it leaves the document.
 */
export function mountDialogView(view: (unmount: () => void) => JSX.Element): void {
  const host = document.createElement('div');
  document.body.append(host);
  const dispose = render(
    () =>
      view(() => {
        // Unmounting inside the dialog's own close event would pull it out from under the event.
        setTimeout(() => {
          dispose();
          host.remove();
        }, 0);
      }),
    host,
  );
}
