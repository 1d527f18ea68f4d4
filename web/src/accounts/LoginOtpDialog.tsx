// `LoginOtpDialog`, the e-mail code dialog of sign-in and sign-up: six boxes, a resend countdown,
// confirm and cancel. The countdown restarts from the initial delay at each opening.
import { Show, createEffect, createSignal, on, onCleanup, onMount } from 'solid-js';
import { OtpInput } from '../ui/OtpInput';
import { resendCountdownText } from './otp-rules';

export interface LoginOtpDialogProps {
  open: boolean;
  initialDelay?: number;
  loading?: boolean;
  title: string;
  description: string;
  confirmLabel: string;
  confirmId?: string;
  /** Empties the typed code on each opening (sign-in) or keeps it (sign-up). */
  resetCodeOnOpen: boolean;
  onClose: () => void;
  onSubmit: (code: string) => Promise<void>;
  /** Seconds of the next countdown, or 0 when no new code was sent. */
  onResend: () => Promise<number>;
  /** A new countdown started (the sign-in dialog lets the same code through again). */
  onResent?: () => void;
}

export function LoginOtpDialog(props: LoginOtpDialogProps) {
  let dialog: HTMLDialogElement | undefined;
  const [code, setCode] = createSignal('');
  const [countdown, setCountdown] = createSignal(0);
  const [resending, setResending] = createSignal(false);

  onMount(() => {
    const timer = setInterval(() => setCountdown((n) => (n > 0 ? n - 1 : 0)), 1000);
    onCleanup(() => clearInterval(timer));
  });

  createEffect(
    on(
      () => props.open,
      (open) => {
        if (!dialog) return;
        if (open) {
          setCountdown(props.initialDelay || 120);
          if (props.resetCodeOnOpen) setCode('');
          if (!dialog.open) dialog.showModal();
        } else if (dialog.open) {
          dialog.close();
        }
      },
    ),
  );

  const close = () => {
    setCode('');
    props.onClose();
  };

  const submit = async (value: string) => {
    if (props.loading) return;
    try {
      await props.onSubmit(value);
    } finally {
      setCode('');
    }
  };

  const resend = async () => {
    if (countdown() > 0 || resending()) return;
    setResending(true);
    try {
      const next = await props.onResend();
      if (next > 0) setCountdown(next);
    } finally {
      setResending(false);
      props.onResent?.();
    }
  };

  return (
    <dialog
      ref={dialog}
      class="modal"
      data-testid="code-dialog"
      onCancel={(event) => {
        event.preventDefault();
        if (!props.loading) close();
      }}
      onClick={(event) => {
        if (event.target === dialog && !props.loading) close();
      }}
    >
      <div class="modal-box flex flex-col gap-4">
        <h3 class="text-lg font-bold">{props.title}</h3>
        <p>{props.description}</p>
        <OtpInput
          value={code()}
          onInput={setCode}
          onComplete={(value) => void submit(value)}
          disabled={props.loading}
        />
        <div class="text-sm" data-testid="resend-area">
          <Show
            when={countdown() > 0}
            fallback={
              <button
                type="button"
                class="btn btn-link btn-sm"
                disabled={resending()}
                onClick={() => void resend()}
              >
                {resending() ? 'Sending…' : 'Resend'}
              </button>
            }
          >
            <span data-testid="resend-countdown">{resendCountdownText(countdown())}</span>
          </Show>
        </div>
        <div class="modal-action">
          <button type="button" class="btn" disabled={props.loading} onClick={close}>
            Cancel
          </button>
          <button
            type="button"
            id={props.confirmId}
            class="btn btn-primary"
            disabled={props.loading || code().length !== 6}
            onClick={() => void submit(code())}
          >
            <Show when={props.loading} fallback={props.confirmLabel}>
              <span class="loading loading-spinner" />
            </Show>
          </button>
        </div>
      </div>
    </dialog>
  );
}
