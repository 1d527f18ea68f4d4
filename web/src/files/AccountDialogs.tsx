// The account dialogs that the account dialog's security buttons open live on this page: their
// frames are here, their content comes from the account security settings, and the buttons get
// their actions when the file manager mounts. Every button first closes all open dialogs, the
// account dialog included.
import { onCleanup, onMount } from 'solid-js';
import { useLocation, useNavigate } from '@solidjs/router';
import {
  displayUserSessions,
  fetchAndDisplayWebauthnCredentials,
  openChangeEmailDialog,
  openChangePasswordDialog,
  openChooseMethodDialog,
  setAuthFlowType,
} from '../accounts/security/security-dialogs';
import { closeAllDialogs, openDialog } from '../ui/open-dialog';
import type { Tr } from './dialogs';
import { ModalDialog } from '../ui/ModalDialog';

interface HostedDialog {
  id: string;
  headline: string;
  description?: string;
}

/** The dialogs of the security buttons, and the button and action that open each. */
export const SECURITY_DIALOGS: ReadonlyArray<
  HostedDialog & { button: string; open: () => unknown }
> = [
  {
    button: 'open_passkey-button',
    id: 'choose-2fa-method-dialog',
    headline: 'Verification methods',
    description:
      'It is recommended to keep enabled at least one of the following 2-Step Verification methods...',
    open: openChooseMethodDialog,
  },
  {
    button: 'change_password-button',
    id: 'change_password-dialog2',
    headline: 'Choose new password',
    description: 'Enter your new password.',
    open: openChangePasswordDialog,
  },
  {
    button: 'open_devices-button',
    id: 'list-sessions',
    headline: 'Active sessions',
    description: 'When you login from a new device or browser, a new session will be created.',
    open: displayUserSessions,
  },
  {
    button: 'change_phone_number-button',
    id: 'change_phone_number-dialog',
    headline: 'Change email address',
    description: 'Before proceeding, please confirm that you are able to receive emails...',
    open: openChangeEmailDialog,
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
    privacyRow(
      'Manage consent preferences',
      'Update your cookie and marketing consent choices.',
      () => {
        closeAllDialogs();
        window.dispatchEvent(new Event('qvn:open-consent-prefs'));
      },
    ),
    privacyRow(
      'Export my data',
      'Request a copy of your personal data (GDPR Art. 20).',
      go('/account/export'),
    ),
    privacyRow(
      'Delete my account',
      'Permanently delete your account and all stored files.',
      go('/account/delete'),
      true,
    ),
  );
  return openDialog('privacy-dialog', 'Privacy & data', null, '', content);
}

export function AccountDialogs(props: { tr: Tr }) {
  const navigate = useNavigate();
  const location = useLocation();
  onMount(() => {
    setAuthFlowType('');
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
      void entry.open();
    };
    document.addEventListener('click', onClick);
    onCleanup(() => document.removeEventListener('click', onClick));
    // After a sign-in that needed a code, a sign-up or a Google registration.
    // The dialogs below prepare their frames when they mount, which comes after this.
    if (new URLSearchParams(location.search).get('suggest_passkey_activation') === 'true') {
      queueMicrotask(() => {
        // Marked, so whoever drives the page can tell the suggestion was made.
        document.getElementById('list-passkeys')?.setAttribute('data-suggested', '');
        void fetchAndDisplayWebauthnCredentials();
      });
    }
  });
  return (
    <>
      {SECURITY_DIALOGS.map((d) => (
        <ModalDialog id={d.id} headline={d.headline} description={d.description} width="max-w-xl">
          <div data-security-body />
        </ModalDialog>
      ))}
      <ModalDialog
        id="list-passkeys"
        headline={props.tr('dialog_passkeys_title', '2FA ~ Passkeys')}
        width="max-w-xl"
      >
        <div class="mt-3 flex justify-center" data-passkey-animation />
        <p class="mt-2 text-center text-sm opacity-80">
          {props.tr(
            'dialog_passkeys_desc',
            'Passkeys offer the most secure and futuristic authentication available...',
          )}
        </p>
        <div data-security-body />
      </ModalDialog>
      <ModalDialog
        id="email2fa"
        headline="2FA ~ EMail"
        description="If this option is enabled, you can request a one-time code via EMail..."
        width="max-w-xl"
      >
        <div data-security-body />
      </ModalDialog>
    </>
  );
}
