// The account dialogs that the account dialog's security buttons open live on this page: their
// frames are here, and the buttons get their actions when the file manager mounts. Every button
// first closes all open dialogs, the account dialog included. The privacy entries work; the
// security settings themselves have not landed, and their dialogs say so.
import { onCleanup, onMount } from 'solid-js';
import { useNavigate } from '@solidjs/router';
import { closeAllDialogs, openDialog } from '../shell/open-dialog';
import type { Tr } from './dialogs';
import { ModalDialog } from './ModalDialog';
import { NOT_AVAILABLE } from './not-available';

interface HostedDialog {
  id: string;
  /** The headline, and for the one dialog whose headline is a dashboard text, its key. */
  headline: string;
  key?: string;
  description: string;
}

/** The dialogs of the security buttons, and the button that opens each. */
export const SECURITY_DIALOGS: ReadonlyArray<HostedDialog & { button: string }> = [
  {
    button: 'open_passkey-button',
    id: 'choose-2fa-method-dialog',
    headline: 'Verification methods',
    description: 'It is recommended to keep enabled at least one of the following 2-Step Verification methods...',
  },
  {
    button: 'change_password-button',
    id: 'change_password-dialog2',
    headline: 'Choose new password',
    description: 'Enter your new password.',
  },
  {
    button: 'open_devices-button',
    id: 'list-sessions',
    headline: 'Active sessions',
    description: 'When you login from a new device or browser, a new session will be created.',
  },
  {
    button: 'change_phone_number-button',
    id: 'change_phone_number-dialog',
    headline: 'Change email address',
    description: 'Before proceeding, please confirm that you are able to receive emails...',
  },
];

/** Dialogs the security dialogs lead to; hosted here as well. */
const FURTHER_DIALOGS: ReadonlyArray<HostedDialog> = [
  {
    id: 'list-passkeys',
    headline: '2FA ~ Passkeys',
    key: 'dialog_passkeys_title',
    description: 'Passkeys offer the most secure and futuristic authentication available...',
  },
  {
    id: 'email2fa',
    headline: '2FA ~ EMail',
    description: 'If this option is enabled, you can request a one-time code via EMail...',
  },
];

function privacyRow(headline: string, line: string, act: () => void, danger = false): HTMLElement {
  const row = document.createElement('div');
  row.className = 'flex cursor-pointer flex-col rounded-box px-3 py-2 hover:bg-base-200';
  row.tabIndex = 0;
  row.setAttribute('role', 'button');
  const title = document.createElement('span');
  title.className = danger ? 'font-semibold text-error' : 'font-semibold';
  title.textContent = headline;
  const text = document.createElement('span');
  text.className = 'text-sm opacity-70';
  text.textContent = line;
  row.append(title, text);
  row.addEventListener('click', act);
  row.addEventListener('keydown', (event) => {
    if (event.key === 'Enter' || event.key === ' ') {
      event.preventDefault();
      act();
    }
  });
  return row;
}

/** The privacy entries: the consent preferences, the data export and the account deletion. */
export function openPrivacyDialog(navigate: (path: string) => void): HTMLDialogElement {
  const content = document.createElement('div');
  content.className = 'mt-3 flex flex-col gap-1';
  const heading = document.createElement('h4');
  heading.className = 'px-3 font-semibold';
  heading.textContent = 'Account Security & Privacy';
  const go = (path: string) => () => {
    closeAllDialogs();
    navigate(path);
  };
  content.append(
    heading,
    privacyRow('Manage consent preferences', 'Update your cookie and marketing consent choices.', () => {
      closeAllDialogs();
      window.dispatchEvent(new Event('qvn:open-consent-prefs'));
    }),
    privacyRow('Export my data', 'Request a copy of your personal data (GDPR Art. 20).', go('/account/export')),
    privacyRow('Delete my account', 'Permanently delete your account and all stored files.', go('/account/delete'), true),
  );
  return openDialog('privacy-dialog', 'Privacy & data', null, '', content);
}

export function AccountDialogs(props: { tr: Tr }) {
  const navigate = useNavigate();
  onMount(() => {
    // Delegated: the account dialog may be built before or after this page.
    const onClick = (event: MouseEvent) => {
      const target = event.target instanceof Element ? event.target : null;
      if (!target) return;
      if (target.closest('#open_privacy-button')) {
        closeAllDialogs();
        openPrivacyDialog(navigate);
        return;
      }
      const entry = SECURITY_DIALOGS.find((d) => target.closest(`#${d.button}`));
      if (!entry) return;
      closeAllDialogs();
      const dialog = document.getElementById(entry.id) as HTMLDialogElement | null;
      if (dialog) dialog.open = true;
    };
    document.addEventListener('click', onClick);
    onCleanup(() => document.removeEventListener('click', onClick));
  });
  return (
    <>
      {[...SECURITY_DIALOGS, ...FURTHER_DIALOGS].map((d) => (
        <ModalDialog id={d.id} headline={d.key ? props.tr(d.key, d.headline) : d.headline} description={d.description} width="max-w-xl">
          <p class="mt-4 text-center text-sm" data-not-available>
            {NOT_AVAILABLE.security}
          </p>
        </ModalDialog>
      ))}
    </>
  );
}
