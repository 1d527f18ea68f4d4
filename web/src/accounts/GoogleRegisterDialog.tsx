// The registration dialog of a new Google account: the vault password and its confirmation.
// Esc and a click outside close it; the page keeps its mode until it is opened again.
import { For, Show, createEffect, on } from 'solid-js';
import { useI18n } from '../ui/i18n';

export interface GoogleRegisterDialogProps {
  open: boolean;
  busy: boolean;
  password: string;
  confirmation: string;
  onPassword: (value: string) => void;
  onConfirmation: (value: string) => void;
  onClose: () => void;
  onConfirm: () => void;
}

export function GoogleRegisterDialog(props: GoogleRegisterDialogProps) {
  const [t] = useI18n();
  let dialog: HTMLDialogElement | undefined;
  createEffect(
    on(
      () => props.open,
      (open) => {
        if (!dialog) return;
        if (open && !dialog.open) dialog.showModal();
        if (!open && dialog.open) dialog.close();
      },
    ),
  );
  return (
    <dialog
      ref={dialog}
      id="social-register-password-dialog"
      class="modal"
      onClose={() => props.onClose()}
      onClick={(event) => {
        if (event.target === dialog) dialog?.close();
      }}
    >
      <div class="modal-box flex flex-col gap-3">
        <h3 class="text-lg font-bold">{t('choose_new_password')}</h3>
        <p>{t('choose_new_password_2')}</p>
        {/* The password (1) and its confirmation (2). */}
        <For each={[1, 2] as const}>
          {(n) => (
            <label class="form-control w-full">
              <span class="label-text mb-1">{t(`choose_new_password_${n + 2}`)}</span>
              <input
                id={`change-password-input${n}`}
                class="input input-bordered w-full"
                type="password"
                autocomplete="new-password"
                value={n === 1 ? props.password : props.confirmation}
                onInput={(event) =>
                  (n === 1 ? props.onPassword : props.onConfirmation)(event.currentTarget.value)
                }
              />
            </label>
          )}
        </For>
        <div class="modal-action">
          <button type="button" class="btn" onClick={() => dialog?.close()}>
            {t('cancel')}
          </button>
          <button
            type="button"
            id="change-password-confirm"
            class="btn btn-primary"
            disabled={props.busy}
            onClick={() => props.onConfirm()}
          >
            <Show when={props.busy}>
              <span class="loading loading-spinner" />
            </Show>
            {t('confirm')}
          </button>
        </div>
      </div>
    </dialog>
  );
}
