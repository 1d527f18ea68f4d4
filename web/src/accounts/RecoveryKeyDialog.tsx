// Shows the new account's recovery key once. It cannot be dismissed by Esc: the only way on is
// "Continue to vault", open once the user confirms the key is saved.
import { Show, createSignal, onMount } from 'solid-js';
import { copyRecoveryKey, downloadRecoveryKey } from './recovery-key-file';

export interface RecoveryKeyDialogProps {
  recoveryKey: string;
  email: string;
  /** The account exists but the device could not keep its keys: said above the key, never instead of it. */
  saveError?: string;
  onCopied: (text: string) => void;
  onContinue: () => void;
}

export function RecoveryKeyDialog(props: RecoveryKeyDialogProps) {
  let dialog: HTMLDialogElement | undefined;
  const [saved, setSaved] = createSignal(false);
  onMount(() => dialog?.showModal());
  const copy = async () => {
    const copied = await copyRecoveryKey(props.recoveryKey).catch((error: unknown) => {
      console.error('copy failed', error);
      return false;
    });
    if (copied) props.onCopied('Recovery key copied — clipboard auto-clears in 60s.');
  };

  return (
    <dialog
      ref={dialog}
      class="modal"
      data-testid="recovery-key-dialog"
      onCancel={(event) => event.preventDefault()}
    >
      <div class="modal-box flex flex-col gap-4">
        <h3 class="text-lg font-bold">Save your recovery key</h3>
        <Show when={props.saveError}>
          <div role="alert" class="alert alert-warning" data-testid="recovery-key-save-error">
            <span>
              Your account was created, but this device could not store its keys ({props.saveError}
              ). Save your recovery key now, then sign in again with your password.
            </span>
          </div>
        </Show>
        <p>
          This is your ONLY way back into the vault if you forget your password. Store it somewhere
          safe (password manager, offline copy). It will not be shown again.
        </p>
        <pre
          class="select-all whitespace-pre-wrap break-all rounded bg-base-200 p-3 font-mono"
          data-testid="recovery-key"
          onClick={(event) => {
            const range = document.createRange();
            range.selectNodeContents(event.currentTarget);
            const selection = getSelection();
            selection?.removeAllRanges();
            selection?.addRange(range);
          }}
        >
          {props.recoveryKey}
        </pre>
        <div class="flex gap-2">
          <button type="button" class="btn" onClick={() => void copy()}>
            Copy
          </button>
          <button
            type="button"
            class="btn"
            onClick={() => downloadRecoveryKey(props.email, props.recoveryKey)}
          >
            Download
          </button>
        </div>
        <label class="label cursor-pointer justify-start gap-2">
          <input
            type="checkbox"
            class="checkbox"
            data-testid="recovery-key-saved"
            checked={saved()}
            onChange={(event) => setSaved(event.currentTarget.checked)}
          />
          <span class="label-text">I've saved my recovery key somewhere safe.</span>
        </label>
        <div class="modal-action">
          <button
            type="button"
            class="btn btn-primary"
            data-testid="recovery-key-continue"
            disabled={!saved()}
            onClick={() => {
              dialog?.close();
              props.onContinue();
            }}
          >
            Continue to vault
          </button>
        </div>
      </div>
    </dialog>
  );
}
