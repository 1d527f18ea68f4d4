// The dialogs that the account dialog's security buttons open. They stand beside the account
// dialog wherever it is shown (the file manager, the chat, the AI pages), so its buttons work on
// every one of those pages; their content comes from the security settings and is rebuilt on each
// opening. Every button first closes all open dialogs, the account dialog included.
import { For, Show, createEffect, on, onCleanup, onMount } from 'solid-js';
import { useLocation, useNavigate } from '@solidjs/router';
import { isNativeShell } from '../../platform/platform';
import { ModalDialog } from '../../ui/ModalDialog';
import { useI18n } from '../../ui/i18n';
import { closeAllDialogs, openDialog } from '../../ui/open-dialog';
import {
  displayUserSessions,
  fetchAndDisplayWebauthnCredentials,
  openChangeEmailDialog,
  openChangePasswordDialog,
  openChooseMethodDialog,
  setAuthFlowType,
} from './security-dialogs';

// On this platform the shell reaches passkeys on security keys only, not on a fingerprint reader
// or the screen lock.
export const SECURITY_KEY_NOTE =
  'On this computer your passkeys are kept on a security key (USB or NFC): plug it in before you add or use one.';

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

export default function SecurityDialogs() {
  const [t] = useI18n();
  const tr = (key: string, fallback: string) => t<string>(key) || fallback;
  const navigate = useNavigate();
  const location = useLocation();
  onMount(() => {
    setAuthFlowType('');
    // Delegated: the buttons of the account dialog come and go with its sections.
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
  });
  // After a sign-in that needed a code, a sign-up or a Google registration the dashboard opens
  // with the suggestion. The dialogs below prepare their frames when they mount, which comes
  // after this.
  createEffect(
    on(
      () => location.pathname.startsWith('/dashboard') && location.search,
      (search) => {
        if (!search || new URLSearchParams(search).get('suggest_passkey_activation') !== 'true') {
          return;
        }
        queueMicrotask(() => {
          // Marked, so whoever drives the page can tell the suggestion was made.
          document.getElementById('list-passkeys')?.setAttribute('data-suggested', '');
          void fetchAndDisplayWebauthnCredentials();
        });
      },
    ),
  );
  return (
    <>
      <For each={SECURITY_DIALOGS}>
        {(d) => (
          <ModalDialog id={d.id} headline={d.headline} description={d.description} width="max-w-xl">
            <div data-security-body />
          </ModalDialog>
        )}
      </For>
      <ModalDialog
        id="list-passkeys"
        headline={tr('dialog_passkeys_title', '2FA ~ Passkeys')}
        width="max-w-xl"
      >
        <div class="mt-3 flex justify-center" data-passkey-animation />
        <p class="mt-2 text-center text-sm opacity-80">
          {tr(
            'dialog_passkeys_desc',
            'Passkeys offer the most secure and futuristic authentication available...',
          )}
        </p>
        <Show when={isNativeShell()}>
          <p class="mt-1 text-center text-sm opacity-80" data-security-key-note>
            {SECURITY_KEY_NOTE}
          </p>
        </Show>
        <div data-security-body />
      </ModalDialog>
      <ModalDialog
        id="email2fa"
        headline="2FA ~ Email"
        description="If this option is enabled, you can request a one-time code via email..."
        width="max-w-xl"
      >
        <div data-security-body />
      </ModalDialog>
    </>
  );
}
