// The consent preferences: one switch per optional category, saved to the server (signed in or
// not) before the caller stores the choice. A modal dialog like the application's others: it
// holds the focus while open, and Escape, the backdrop, the close button and "Cancel" close it.
import X from 'lucide-solid/icons/x';
import { For, Show, createSignal, onMount } from 'solid-js';
import { enableDialogCompat } from '../ui/dialog-compat';
import { CONSENT_CATEGORIES, readConsent, savePreferences, type ConsentChoice } from './consent';

export interface ConsentPreferencesModalProps {
  onSave: (choice: ConsentChoice) => void;
  onClose: () => void;
}

export function ConsentPreferencesModal(props: ConsentPreferencesModalProps) {
  const [state, setState] = createSignal<ConsentChoice>(readConsent());
  const [saving, setSaving] = createSignal(false);
  let dialog!: HTMLDialogElement;

  onMount(() => {
    enableDialogCompat(dialog);
    // Closed by Escape or the backdrop: the owner takes the modal away.
    dialog.addEventListener('closed', () => props.onClose());
    dialog.open = true;
    dialog.querySelector<HTMLInputElement>('input:not(:disabled)')?.focus();
  });

  const save = async () => {
    setSaving(true);
    const chosen = { ...state() };
    await savePreferences(chosen);
    setSaving(false);
    props.onSave(chosen);
  };

  return (
    <dialog
      ref={dialog}
      class="modal"
      role="dialog"
      aria-modal="true"
      aria-label="Manage consent preferences"
      data-consent-prefs
    >
      <div class="modal-box relative max-w-lg">
        <button
          type="button"
          class="btn btn-circle btn-ghost btn-sm absolute right-3 top-3"
          aria-label="Close"
          onClick={() => props.onClose()}
        >
          <X size={18} aria-hidden="true" />
        </button>
        <h3 class="text-lg font-bold">Privacy preferences</h3>
        <p class="mt-2 text-sm opacity-80">
          Choose which cookies and data uses you consent to. Essential cookies are always active.
        </p>
        <ul class="mt-4 flex flex-col gap-3">
          <For each={CONSENT_CATEGORIES}>
            {(category) => (
              <li class="flex items-start justify-between gap-4 rounded-box bg-base-200 p-3">
                <div>
                  <p class="font-semibold">{category.label}</p>
                  <p class="text-xs opacity-70">{category.description}</p>
                </div>
                <input
                  type="checkbox"
                  class="toggle toggle-primary"
                  aria-label={category.label}
                  data-consent-key={category.key}
                  checked={
                    category.key === 'essential'
                      ? true
                      : state()[category.key as keyof ConsentChoice]
                  }
                  disabled={category.alwaysOn}
                  onChange={() => {
                    if (category.key === 'essential') return;
                    const key = category.key;
                    setState((s) => ({ ...s, [key]: !s[key] }));
                  }}
                />
              </li>
            )}
          </For>
        </ul>
        <div class="modal-action">
          <button type="button" class="btn btn-ghost" onClick={() => props.onClose()}>
            Cancel
          </button>
          <button
            type="button"
            class="btn btn-primary"
            data-consent-save
            disabled={saving()}
            onClick={() => void save()}
          >
            <Show when={saving()} fallback="Save preferences">
              <span class="loading loading-spinner loading-sm" />
            </Show>
          </button>
        </div>
      </div>
    </dialog>
  );
}
