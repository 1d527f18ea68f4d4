// The share dialog of one file: to another account by e-mail address, or as a password link.
// Each opening mounts it afresh, so closing resets every field; the file manager is told when it
// closes. One request chain at a time: while busy the button and the inputs are disabled.
import { For, Show, createSignal } from 'solid-js';
import type { FileRecord } from '../crypto/chat-db-types';
import { ModalDialog, mountDialogView, type ModalDialogElement } from '../ui/ModalDialog';
import { createPasswordShare, createUserShare } from './create-share';
import { DEFAULT_SHARE_EXPIRY, SHARE_EXPIRY_OPTIONS, failureText } from './share-rules';

type Mode = 'user' | 'password';

function ShareDialogView(props: { record: FileRecord; onClosed: () => void }) {
  const [mode, setMode] = createSignal<Mode>('user');
  const [email, setEmail] = createSignal('');
  const [password, setPassword] = createSignal('');
  const [expiry, setExpiry] = createSignal<number>(DEFAULT_SHARE_EXPIRY);
  const [requirePasskey, setRequirePasskey] = createSignal(false);
  const [busy, setBusy] = createSignal(false);
  const [error, setError] = createSignal<string | null>(null);
  const [result, setResult] = createSignal<{ share_id: string; link?: string } | null>(null);
  let dialog!: ModalDialogElement;

  const ready = (element: ModalDialogElement) => {
    dialog = element;
    dialog.addEventListener('closed', () => props.onClosed());
    dialog.open = true;
  };
  const close = () => (dialog.open = false);

  const canCreate = () =>
    !busy() && (mode() === 'user' ? email().includes('@') : password().length >= 8);

  async function create(): Promise<void> {
    if (busy()) return;
    setBusy(true);
    setError(null);
    try {
      if (mode() === 'user') {
        setResult(
          await createUserShare({
            record: props.record,
            email: email(),
            expirySeconds: expiry(),
            requirePasskey: requirePasskey(),
          }),
        );
      } else {
        setResult(
          await createPasswordShare({
            record: props.record,
            password: password(),
            expirySeconds: expiry(),
          }),
        );
      }
    } catch (failure) {
      setError(failureText(failure));
    } finally {
      setBusy(false);
    }
  }

  const [copied, setCopied] = createSignal(false);
  const copy = () => {
    const link = result()?.link;
    if (!link || !navigator.clipboard) return;
    // A refusal of the clipboard says nothing; a copy says so.
    navigator.clipboard.writeText(link).then(
      () => setCopied(true),
      () => undefined,
    );
  };

  const tab = (value: Mode, label: string) => (
    <button
      type="button"
      role="tab"
      class="tab"
      classList={{ 'tab-active': mode() === value }}
      aria-selected={mode() === value}
      data-share-mode={value}
      disabled={busy()}
      onClick={() => setMode(value)}
    >
      {label}
    </button>
  );

  return (
    <ModalDialog id="share-dialog" width="max-w-lg" ref={ready}>
      <div data-share-dialog>
        <Show
          when={result()}
          fallback={
            <form
              class="flex flex-col gap-3"
              onSubmit={(event) => {
                event.preventDefault();
                void create();
              }}
            >
              <h3 class="pr-10 text-lg font-bold">
                Share <span class="font-mono">{props.record.Filename}</span>
              </h3>
              <div role="tablist" class="tabs tabs-box">
                {tab('user', 'With a user')}
                {tab('password', 'Password link')}
              </div>
              <Show
                when={mode() === 'user'}
                fallback={
                  <label class="flex flex-col gap-1">
                    <span class="label-text">
                      Password <span class="opacity-70">min 8 chars</span>
                    </span>
                    <input
                      id="share-password"
                      type="password"
                      class="input input-bordered w-full"
                      autocomplete="new-password"
                      value={password()}
                      disabled={busy()}
                      onInput={(e) => setPassword(e.currentTarget.value)}
                    />
                  </label>
                }
              >
                <label class="flex flex-col gap-1">
                  <span class="label-text">Recipient email</span>
                  <input
                    id="share-email"
                    type="email"
                    class="input input-bordered w-full"
                    placeholder="friend@example.com"
                    value={email()}
                    disabled={busy()}
                    onInput={(e) => setEmail(e.currentTarget.value)}
                  />
                </label>
              </Show>
              <label class="flex flex-col gap-1">
                <span class="label-text">Expires after</span>
                <select
                  id="share-expiry"
                  class="select select-bordered w-full"
                  disabled={busy()}
                  onChange={(e) => setExpiry(Number(e.currentTarget.value))}
                >
                  <For each={SHARE_EXPIRY_OPTIONS}>
                    {(option) => (
                      <option value={option.seconds} selected={option.seconds === expiry()}>
                        {option.label}
                      </option>
                    )}
                  </For>
                </select>
              </label>
              <Show when={mode() === 'user'}>
                {/* The long hint wraps inside the dialog instead of widening it. */}
                <label class="flex min-w-0 cursor-pointer items-start gap-2" data-share-passkey>
                  <input
                    id="share-require-passkey"
                    type="checkbox"
                    class="checkbox checkbox-sm mt-0.5 shrink-0"
                    checked={requirePasskey()}
                    disabled={busy()}
                    onChange={(e) => setRequirePasskey(e.currentTarget.checked)}
                  />
                  <span class="label-text min-w-0 whitespace-normal break-words">
                    Require passkey on the recipient device{' '}
                    <span class="opacity-70">
                      — recipient must approve with a registered passkey before the file unlocks.
                    </span>
                  </span>
                </label>
              </Show>
              <Show when={error()}>
                <p class="text-sm text-error" data-share-error>
                  {error()}
                </p>
              </Show>
              <button
                id="share-create"
                type="submit"
                class="btn btn-primary"
                disabled={!canCreate()}
              >
                <Show when={busy()}>
                  <span class="loading loading-spinner loading-sm" />
                </Show>
                Create share
              </button>
            </form>
          }
        >
          {(done) => (
            <div class="flex flex-col gap-3" data-share-result>
              <p class="font-semibold">Share created.</p>
              <Show
                when={done().link}
                fallback={
                  <p class="text-sm">
                    The recipient will see this file in their "Shared with me" view next time they
                    sign in.
                  </p>
                }
              >
                {(link) => (
                  <>
                    <span class="label-text">Share link:</span>
                    <div class="flex gap-2">
                      <input
                        id="share-link"
                        type="text"
                        class="input input-bordered flex-1 font-mono text-xs"
                        readOnly
                        value={link()}
                      />
                      <button type="button" class="btn" data-share-copy onClick={copy}>
                        Copy
                      </button>
                    </div>
                    <Show when={copied()}>
                      <p class="text-sm text-success" role="status" data-share-copied>
                        Link copied to the clipboard.
                      </p>
                    </Show>
                  </>
                )}
              </Show>
              <button id="share-done" type="button" class="btn btn-primary" onClick={close}>
                Done
              </button>
            </div>
          )}
        </Show>
      </div>
    </ModalDialog>
  );
}

/** Opens the share dialog of `record`; `onClosed` runs once it has closed. */
export function openShareDialog(record: FileRecord, onClosed: () => void = () => undefined): void {
  mountDialogView((unmount) => (
    <ShareDialogView
      record={record}
      onClosed={() => {
        onClosed();
        unmount();
      }}
    />
  ));
}
