// The root layout of the router: every page is rendered inside it. It registers the
// update-required handler, the consent-preferences listener and the notice of finished downloads
// for as long as it lives, keeps the router's navigate function, places the drawer and the top
// bar for the view-transition navigation and scrolls to the top on every change of path.
import { useLocation, useNavigate, type RouteSectionProps } from '@solidjs/router';
import { Show, Suspense, createEffect, createSignal, on, onCleanup, onMount } from 'solid-js';
import { ConsentBanner } from '../consent/ConsentBanner';
import { ConsentPreferencesModal } from '../consent/ConsentPreferencesModal';
import { OPEN_CONSENT_PREFS_EVENT, storeChosenConsent } from '../consent/consent';
import { setUpgradeRequiredHandler } from '../platform/client';
import { listenForFinishedDownloads } from './download-notice';
import { NavDrawer } from './NavDrawer';
import { TopNavbar } from './TopNavbar';
import { UpgradeRequiredOverlay } from './upgrade-overlay';
import { setRouterNavigate } from './view-transitions';

export function DotsLoading() {
  return (
    <div class="flex h-64 items-center justify-center" data-page-loading>
      <span class="loading loading-dots loading-lg text-primary" />
    </div>
  );
}

export function AppShell(props: RouteSectionProps) {
  const navigate = useNavigate();
  const location = useLocation();
  setRouterNavigate((to) => navigate(to));
  // Opened by the account settings' privacy entries; a banner still shown stays until a reload.
  const [consentPrefsOpen, setConsentPrefsOpen] = createSignal(false);

  onMount(() => {
    const unregister = setUpgradeRequiredHandler((payload) => {
      UpgradeRequiredOverlay(payload);
    });
    const openPrefs = () => setConsentPrefsOpen(true);
    window.addEventListener(OPEN_CONSENT_PREFS_EVENT, openPrefs);
    const stopDownloadNotice = listenForFinishedDownloads();
    onCleanup(() => {
      unregister();
      stopDownloadNotice();
      window.removeEventListener(OPEN_CONSENT_PREFS_EVENT, openPrefs);
    });
  });

  createEffect(
    on(
      () => location.pathname,
      () => {
        const container = document.querySelector('.app-shell');
        if (container) container.scrollTo({ top: 0 });
        else window.scrollTo({ top: 0 });
      },
      { defer: true },
    ),
  );

  return (
    <div class="app-shell no-scrollbar">
      <div class="app-backdrop" aria-hidden="true" />
      <NavDrawer />
      <div class="flex min-h-full flex-col">
        <TopNavbar />
        <main id="home-main-layout" class="flex-1">
          <Suspense fallback={<DotsLoading />}>{props.children}</Suspense>
        </main>
      </div>
      <ConsentBanner />
      <Show when={consentPrefsOpen()}>
        <ConsentPreferencesModal
          onClose={() => setConsentPrefsOpen(false)}
          onSave={(choice) => {
            storeChosenConsent(choice);
            setConsentPrefsOpen(false);
          }}
        />
      </Show>
    </div>
  );
}
