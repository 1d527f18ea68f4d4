// The single-device row of the account dialog: with it on, signing in anywhere ends every other
// session of the account. It reads the setting each time the dialog is built and shows itself
// once that read has ended (off when it failed). Its requests use the page's own fetch, so a 401
// here is an ordinary failure rather than the end of the session.
import { Show, createSignal, onMount } from 'solid-js';
import { ACCOUNT_PROFILE } from '../../platform/api';
import { jsonOrEmpty } from '../../platform/auth-request';
import { CLIENT_VERSION, apiErrorMessage } from '../../platform/client';
import { MaterialIcon } from '../../ui/MaterialIcon';

export default function SingleDeviceSessionToggle() {
  const [loaded, setLoaded] = createSignal(false);
  const [on, setOn] = createSignal(false);
  const [saving, setSaving] = createSignal(false);
  const [error, setError] = createSignal('');

  const load = async () => {
    try {
      const response = await fetch(ACCOUNT_PROFILE, {
        credentials: 'include',
        headers: { 'X-Client-Version': CLIENT_VERSION },
      });
      const body = response.ok ? await jsonOrEmpty(response) : {};
      setOn(body.single_device_session === true);
    } catch {
      setOn(false);
    } finally {
      setLoaded(true);
    }
  };
  onMount(() => void load());

  const flip = async (wanted: boolean, input: HTMLInputElement) => {
    if (saving()) {
      input.checked = on();
      return;
    }
    setSaving(true);
    setError('');
    try {
      const response = await fetch(ACCOUNT_PROFILE, {
        method: 'PATCH',
        credentials: 'include',
        headers: { 'Content-Type': 'application/json', 'X-Client-Version': CLIENT_VERSION },
        body: JSON.stringify({ single_device_session: wanted }),
      });
      if (!response.ok)
        throw new Error(apiErrorMessage(await jsonOrEmpty(response), 'Update failed'));
      setOn(wanted);
    } catch (failure) {
      setError(failure instanceof Error && failure.message ? failure.message : 'Update failed');
    } finally {
      input.checked = on();
      setSaving(false);
    }
  };

  return (
    <Show when={loaded()}>
      <div class="px-4 py-2" data-single-device-row>
        <div class="flex items-center gap-3">
          <MaterialIcon
            class="shrink-0 opacity-70"
            path="M4 6h18V4H4c-1.1 0-2 .9-2 2v11H0v3h14v-3H4V6zm19 2h-6c-.55 0-1 .45-1 1v10c0 .55.45 1 1 1h6c.55 0 1-.45 1-1V9c0-.55-.45-1-1-1zm-1 9h-4v-7h4v7z"
          />
          <div class="flex-1">
            <p class="font-medium">Single-device session</p>
            <p class="text-xs opacity-70">
              Signing in from a new device automatically signs out every other session on this
              account.
            </p>
          </div>
          <input
            type="checkbox"
            class="toggle toggle-primary toggle-sm"
            aria-label="Single-device session"
            id="single-device-session-toggle"
            checked={on()}
            disabled={saving()}
            onChange={(event) => void flip(event.currentTarget.checked, event.currentTarget)}
          />
        </div>
        <Show when={error()}>
          <p class="mt-1 text-xs text-error" data-single-device-error>
            {error()}
          </p>
        </Show>
      </div>
    </Show>
  );
}
