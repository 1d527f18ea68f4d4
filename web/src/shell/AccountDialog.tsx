// The frame of the account dialog: its header, the storage card's place and the security
// section with the buttons the account settings give their actions; the dialogs those buttons
// open stand beside it, wherever it is shown. Other modules reach its parts by element id.
import { createSignal, onMount, Suspense } from 'solid-js';
import { Dynamic } from 'solid-js/web';
import { enableDialogCompat } from '../ui/dialog-compat';
import { useI18n } from '../ui/i18n';
import { accountDialogRow, type AccountDialogRow } from '../ui/slots';
import { StorageUsageCard } from './StorageUsageCard';

export interface StorageCardHandle {
  refresh: () => unknown;
}

let storageCard: StorageCardHandle | null = null;

/** For the storage card inside the dialog: the handle the account button refreshes. */
export function setAccountStorageCardHandle(handle: StorageCardHandle | null): void {
  storageCard = handle;
}

export function refreshAccountStorageCard(): void {
  try {
    void Promise.resolve(storageCard?.refresh()).catch(() => {});
  } catch {
    // The card shows its own failure.
  }
}

export const ACCOUNT_DIALOG_ID = 'account-dialog';

export function AccountDialog() {
  const [t] = useI18n();
  const text = (key: string, fallback: string) => t<string>(key) || fallback;
  const [securityOpen, setSecurityOpen] = createSignal(false);
  let dialog: HTMLDialogElement | undefined;

  onMount(() => enableDialogCompat(dialog));

  // The subsystems' rows, handed in through the registry (they stand below the shell).
  const slot = (name: AccountDialogRow) => (
    <div data-account-slot={name}>
      <Suspense>
        <Dynamic component={accountDialogRow(name)} t={text} />
      </Suspense>
    </div>
  );
  const row = (index: number) => ({ 'animation-delay': `${20 + index * 35}ms` });
  const button = (id: string, label: string) => (
    <button type="button" id={id} class="btn btn-ghost w-full justify-start normal-case">
      {label}
    </button>
  );

  return (
    <>
      <dialog ref={dialog} id={ACCOUNT_DIALOG_ID} class="modal">
        <div class="modal-box max-h-[90vh] max-w-xl overflow-y-auto p-0">
          <div class="sticky top-0 z-10 flex items-center justify-center bg-base-100 px-4 py-3">
            <h3 class="text-lg font-bold">{text('dialog_account_title', 'My Account')}</h3>
            <button
              type="button"
              id="close_account_dialog_btn"
              class="btn btn-circle btn-ghost btn-sm absolute right-3"
              aria-label="Close"
              onClick={() => {
                if (dialog) dialog.open = false;
              }}
            >
              ✕
            </button>
          </div>
          <div class="flex flex-col gap-3 px-4 pb-4">
            <div class="qvn-slide-in" style={row(0)}>
              <StorageUsageCard
                id="account-storage-info"
                showSettings={false}
                userClickable={false}
                ref={setAccountStorageCardHandle}
              />
            </div>
            <div id="security-collapse" class="qvn-slide-in rounded-box bg-base-200" style={row(1)}>
              <button
                type="button"
                id="security-collapse-button"
                class="flex w-full items-center justify-between px-4 py-3 font-semibold"
                aria-expanded={securityOpen()}
                onClick={() => setSecurityOpen(!securityOpen())}
              >
                <span>{text('account_security_heading', 'Security')}</span>
                <span
                  aria-hidden="true"
                  class="transition-transform"
                  style={{ transform: securityOpen() ? 'rotate(180deg)' : 'none' }}
                >
                  ▾
                </span>
              </button>
              {/* Kept in the document while closed: the security dialogs wire these buttons by id. */}
              <div
                class={`flex-col gap-1 px-2 pb-3 ${securityOpen() ? 'flex qvn-rows-in' : 'hidden'}`}
              >
                <p
                  class="qvn-slide-in px-2 text-xs font-semibold uppercase opacity-60"
                  style={row(0)}
                >
                  {text('account_section_signin', 'Sign-in & 2FA')}
                </p>
                {button('open_passkey-button', text('account_2fa_passkeys', '2FA & Passkeys'))}
                {button(
                  'change_password-button',
                  text('account_change_password', 'Change password'),
                )}
                {button('open_devices-button', text('account_devices', 'Devices'))}
                {slot('single-device-session')}
                {slot('backup-settings')}
                <p
                  class="qvn-slide-in px-2 text-xs font-semibold uppercase opacity-60"
                  style={row(5)}
                >
                  {text('account_section_details', 'Account details')}
                </p>
                {button('change_phone_number-button', text('account_change_email', 'Change email'))}
                {button('open_privacy-button', text('account_privacy', 'Privacy & data'))}
              </div>
            </div>
          </div>
        </div>
      </dialog>
      <Suspense>
        <Dynamic component={accountDialogRow('security-dialogs')} t={text} />
      </Suspense>
    </>
  );
}
