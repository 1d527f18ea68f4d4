// The sticky top bar: the drawer's menu button, the product name, and the buttons that fit the
// current page (the download menu outside the shell; resume, AI assistant and account on the
// file manager and chat pages). It owns the account dialog, starts the bar's background work on
// mount and takes an elevated look as soon as the content has scrolled.
import { useLocation, useNavigate } from '@solidjs/router';
import { Show, createSignal, onCleanup, onMount } from 'solid-js';
import { isNativeShell } from '../platform/platform';
import { ACCOUNT_DIALOG_ID, AccountDialog, refreshAccountStorageCard } from './AccountDialog';
import { DownloadAppsMenu } from './DownloadAppsMenu';
import { hasAccountButtons, setDrawerOpen } from './drawer-state';
import { interruptedUploadCount, openResumeDialog, startTopBarActivities } from '../ui/slots';
import { MaterialIcon } from '../ui/MaterialIcon';

export function TopNavbar() {
  const navigate = useNavigate();
  const location = useLocation();
  const inShell = isNativeShell();
  const [elevated, setElevated] = createSignal(false);
  let marker: HTMLDivElement | undefined;

  const onAccountPage = () => hasAccountButtons(location.pathname);

  onMount(() => {
    onCleanup(startTopBarActivities());
    const container = document.querySelector('.app-shell');
    if (marker && typeof IntersectionObserver === 'function') {
      const observer = new IntersectionObserver(
        (entries) => {
          for (const entry of entries) setElevated(!entry.isIntersecting);
        },
        { root: container, threshold: 0 },
      );
      observer.observe(marker);
      onCleanup(() => observer.disconnect());
    }
  });

  const openAccount = () => {
    const dialog = document.getElementById(ACCOUNT_DIALOG_ID) as HTMLDialogElement | null;
    if (dialog) dialog.open = true;
    refreshAccountStorageCard();
    setDrawerOpen(false);
  };

  return (
    <>
      <div
        ref={marker}
        class="pointer-events-none h-px w-full"
        style={{ 'margin-bottom': '-1px' }}
        aria-hidden="true"
        data-scroll-marker
      />
      <header
        class={`top-navbar sticky top-0 z-30 flex min-h-14 items-center justify-between gap-2 border-b border-base-300 bg-base-100/70 px-3 backdrop-blur ${
          elevated() ? 'navbar-elevated' : ''
        }`}
        style={{
          'padding-top': inShell
            ? 'max(env(safe-area-inset-top), 1.75rem)'
            : 'env(safe-area-inset-top)',
        }}
        data-top-navbar
      >
        <div class="flex items-center gap-1">
          <button
            type="button"
            class="btn btn-circle btn-ghost"
            aria-label="Open menu"
            onClick={() => setDrawerOpen(true)}
          >
            <MaterialIcon path="M3 18h18v-2H3v2zm0-5h18v-2H3v2zm0-7v2h18V6H3z" />
          </button>
          <button
            type="button"
            class="btn btn-ghost text-lg font-semibold"
            translate="no"
            onClick={() => navigate('/')}
          >
            Quorvane
          </button>
        </div>
        <div class="flex items-center gap-1">
          <Show when={!inShell}>
            <DownloadAppsMenu />
          </Show>
          <Show when={onAccountPage() && interruptedUploadCount() > 0}>
            <button
              type="button"
              id="resume_uploads_button"
              class="btn btn-warning btn-xs"
              aria-label="Resume interrupted uploads"
              onClick={() => openResumeDialog((to) => navigate(to))}
            >
              Resume ({interruptedUploadCount()})
            </button>
          </Show>
          <Show when={onAccountPage()}>
            <button
              type="button"
              id="open_chatbot_dialog"
              class="btn btn-circle btn-ghost"
              aria-label="Open AI assistant"
              translate="no"
              onClick={() => {
                setDrawerOpen(false);
                navigate('/ai/chat');
              }}
            >
              <MaterialIcon path="M19 9l1.25-2.75L23 5l-2.75-1.25L19 1l-1.25 2.75L15 5l2.75 1.25zm-7.5.5L9 4 6.5 9.5 1 12l5.5 2.5L9 20l2.5-5.5L17 12z" />
            </button>
            <button
              type="button"
              id="open_account_dialog"
              class="btn btn-circle btn-ghost"
              aria-label="Open account"
              onClick={openAccount}
            >
              <MaterialIcon path="M12 12c2.21 0 4-1.79 4-4s-1.79-4-4-4-4 1.79-4 4 1.79 4 4 4zm0 2c-2.67 0-8 1.34-8 4v2h16v-2c0-2.66-5.33-4-8-4z" />
            </button>
            <AccountDialog />
          </Show>
        </div>
      </header>
    </>
  );
}
