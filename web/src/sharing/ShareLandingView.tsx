// The public page a password link opens (no session needed): the visitor types the password and
// the page unwraps the key, downloads, decrypts and saves the file. Expiry and revocation are the
// server's to decide; the page shows its refusals.
import { A, useParams } from '@solidjs/router';
import { Show, createSignal, onMount } from 'solid-js';
import { formatBytes } from '../ui/format-bytes';
import {
  loadPublicShare,
  openPasswordShare,
  type LandingStatus,
  type OpenedFile,
  type PublicShare,
} from './open-share';
import { failureText } from './share-rules';

const STATUS_LINE: Record<LandingStatus, string> = {
  deriving: 'Deriving key…',
  fetching: 'Fetching download URL…',
  downloading: 'Downloading…',
  decrypting: 'Decrypting…',
  saving: 'Saving…',
};

export function ShareLandingView() {
  const params = useParams<{ id: string }>();
  const [banner, setBanner] = createSignal(true);
  const [info, setInfo] = createSignal<PublicShare | null>(null);
  const [loading, setLoading] = createSignal(true);
  const [error, setError] = createSignal<string | null>(null);
  const [password, setPassword] = createSignal('');
  const [busy, setBusy] = createSignal(false);
  const [status, setStatus] = createSignal('');
  const [done, setDone] = createSignal(false);
  // Which file the link offers, once the password has opened its key.
  const [file, setFile] = createSignal<OpenedFile | null>(null);

  const load = async () => {
    const loaded = await loadPublicShare(params.id);
    if ('error' in loaded) setError(loaded.error);
    else setInfo(loaded.info);
    setLoading(false);
  };
  onMount(() => void load());

  async function run(): Promise<void> {
    const shown = info();
    if (!shown || busy() || password().length < 8) return;
    setBusy(true);
    setError(null);
    try {
      const saved = await openPasswordShare(
        params.id,
        shown,
        password(),
        (stage) => setStatus(STATUS_LINE[stage]),
        setFile,
      );
      if (saved) {
        setDone(true);
        setStatus('Saved.');
      } else {
        setStatus('');
      }
    } catch (failure) {
      setError(failureText(failure));
      setStatus('');
    } finally {
      setBusy(false);
    }
  }

  return (
    <div class="flex min-h-full flex-1 flex-col bg-base-100" data-page="share-landing">
      <Show when={banner()}>
        <div
          class="flex flex-wrap items-center gap-3 bg-primary/10 px-4 py-2 text-sm"
          data-share-banner
        >
          <span class="font-semibold">Get your own encrypted vault.</span>
          <span class="opacity-80">
            Quorvane is end-to-end encrypted cloud storage: only you hold the keys to your files.
          </span>
          <A href="/signup" class="btn btn-primary btn-xs">
            Sign up
          </A>
          <button type="button" class="btn btn-ghost btn-xs" onClick={() => setBanner(false)}>
            Not now
          </button>
        </div>
      </Show>
      <main class="flex flex-1 items-center justify-center p-4">
        <section class="card w-full max-w-md bg-base-200 p-6 shadow">
          <h1 class="text-xl font-bold">Shared with you</h1>
          <p class="mt-2 text-sm opacity-80">
            A Quorvane user sent you an encrypted file. Enter the password they gave you to decrypt
            it in your browser — we never see the password or the plaintext.
          </p>
          <Show when={loading()}>
            <span class="loading loading-spinner m-4 self-center" />
          </Show>
          <Show when={!loading() && info()}>
            {(shown) => (
              <Show
                when={!shown().require_passkey}
                fallback={
                  <p class="mt-4 text-sm text-warning" data-share-passkey-warning>
                    The sender marked this share as device-bound. You need a registered passkey on
                    this device to open it. (Passkey-gated reveal is rolling out soon.)
                  </p>
                }
              >
                <Show
                  when={!done()}
                  fallback={
                    <div class="mt-4 flex flex-col gap-2" data-share-done>
                      <p class="text-sm">
                        Downloaded. The file is on your device, decrypted with the password you just
                        typed.
                      </p>
                      <A href="/signup" class="link link-primary text-sm">
                        Get your own vault
                      </A>
                    </div>
                  }
                >
                  <form
                    class="mt-4 flex flex-col gap-3"
                    onSubmit={(event) => {
                      event.preventDefault();
                      void run();
                    }}
                  >
                    <label class="form-control">
                      <span class="label-text">
                        Password <span class="opacity-70">min 8 chars</span>
                      </span>
                      <input
                        id="share-landing-password"
                        type="password"
                        class="input input-bordered"
                        autocomplete="off"
                        value={password()}
                        disabled={busy()}
                        onInput={(e) => setPassword(e.currentTarget.value)}
                      />
                    </label>
                    <button
                      id="share-landing-decrypt"
                      type="submit"
                      class="btn btn-primary"
                      disabled={busy() || password().length < 8}
                    >
                      <Show when={busy()}>
                        <span class="loading loading-spinner loading-sm" />
                      </Show>
                      Decrypt &amp; download
                    </button>
                  </form>
                </Show>
              </Show>
            )}
          </Show>
          <Show when={file()}>
            {(opened) => (
              <p class="mt-4 flex min-w-0 items-baseline gap-2 text-sm" data-share-file>
                <span class="truncate font-semibold" data-share-file-name>
                  {opened().name}
                </span>
                <Show when={opened().size !== null}>
                  <span class="shrink-0 opacity-70" data-share-file-size>
                    {formatBytes(opened().size ?? 0)}
                  </span>
                </Show>
              </p>
            )}
          </Show>
          <p class="mt-2 min-h-5 text-sm opacity-70" aria-live="polite" data-share-status>
            {status()}
          </p>
          <Show when={error()}>
            <p class="text-sm text-error" data-share-error>
              {error()}
            </p>
          </Show>
        </section>
      </main>
      <footer class="p-3 text-center text-xs opacity-60">Share ID: {params.id}</footer>
    </div>
  );
}
