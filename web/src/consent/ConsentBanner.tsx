// The cookie banner at the bottom of every route until an answer is stored. Whether it shows is
// decided once per page load; only its own buttons hide it afterwards.
import { A } from '@solidjs/router';
import { For, Show, createSignal } from 'solid-js';
import {
  announceConsent,
  encodeConsentChoice,
  hasConsentAnswer,
  syncConsent,
  writeConsentCookie,
  type ConsentChoice,
} from './consent';
import { ConsentPreferencesModal } from './ConsentPreferencesModal';

const all = (value: boolean): ConsentChoice => ({
  analytics: value,
  marketing_emails: value,
  optional_cookies: value,
});

// The banner's answers in their order: the choice, the button's look and its text.
const BUTTONS = [
  ['reject', 'btn-outline', 'Reject optional'],
  ['manage', 'btn-ghost', 'Manage preferences'],
  ['accept', 'btn-primary', 'Accept all'],
] as const;

export function ConsentBanner() {
  const [shown, setShown] = createSignal(!hasConsentAnswer());
  const [prefsOpen, setPrefsOpen] = createSignal(false);

  const answer = (value: 'all' | 'essential', accepted: boolean) => {
    writeConsentCookie(value);
    setShown(false);
    const categories = all(accepted);
    announceConsent(accepted, categories);
    void syncConsent(categories);
  };
  const actions = {
    reject: () => answer('essential', false),
    manage: () => setPrefsOpen(true),
    accept: () => answer('all', true),
  };

  return (
    <>
      <Show when={shown()}>
        <div
          class="fixed inset-x-0 bottom-0 z-[200] border-t border-base-300 bg-base-100 shadow-2xl"
          role="dialog"
          aria-modal="false"
          aria-label="Cookie consent"
          data-consent-banner
        >
          <div class="mx-auto flex max-w-5xl flex-col gap-3 p-4 sm:flex-row sm:items-center">
            <p class="flex-1 text-sm">
              We use cookies to keep you signed in and, with your permission, to improve your
              experience and analyse usage. See our{' '}
              <A href="/privacy" class="link link-primary">
                Privacy Policy
              </A>
              .
            </p>
            <div class="flex flex-wrap gap-2">
              <For each={BUTTONS}>
                {([choice, look, label]) => (
                  <button
                    type="button"
                    class={`btn ${look} btn-sm`}
                    data-consent={choice}
                    onClick={() => actions[choice]()}
                  >
                    {label}
                  </button>
                )}
              </For>
            </div>
          </div>
        </div>
      </Show>
      <Show when={prefsOpen()}>
        <ConsentPreferencesModal
          onClose={() => setPrefsOpen(false)}
          onSave={(choice) => {
            writeConsentCookie(encodeConsentChoice(choice));
            setPrefsOpen(false);
            setShown(false);
            announceConsent(true, choice);
          }}
        />
      </Show>
    </>
  );
}
