// Entry of the web application. Its static imports are evaluated depth-first in this order, each
// once: the UI library and its router, the cookie store of the shell's own origin (before anything
// reads a cookie), the shell's core and dialog modules, the platform bridge
// (inside the shell it replaces the page's fetch at this moment), the API client, the
// translations (which pick the start language and start loading its dictionary now), the
// drop-down, the endpoint table, the CSS-in-JS instance, the shared dialogs and toasts, the
// hand-over of the backup loop and of the upload engine's resume offer to the top bar, of the
// offline copy to the vault's fetch and of the single-device row to the account dialog.
// The entry runs last.
import '@solidjs/router';
import 'solid-js';
import { Suspense } from 'solid-js';
import { render } from 'solid-js/web';
import './platform/local-cookies';
import './platform/core';
import './platform/dialog';
import './platform/platform';
import './platform/client';
import { I18nContext, useI18n } from './ui/i18n';
import './ui/Select';
import './platform/api';
import './ui/css';
import './ui/dialogs';
import './ui/toast';
import './backup/start';
import './transfers/start';
import './offline/start';
import './accounts/security/start';
import './styles.css';
import { homeStyles } from './landing/home-styles';
import { installRevealObserver } from './landing/reveal';
import { AppRouter } from './shell/AppRouter';
import { installViewTransitionNavigation } from './shell/view-transitions';

// The landing page's classes exist before its first render.
void homeStyles;
installRevealObserver();
installViewTransitionNavigation();

const root = document.getElementById('root');
if (root) {
  // No fallback at the root: the page stays empty until the start language's dictionary is in.
  render(
    () => (
      <Suspense>
        <I18nContext.Provider value={useI18n()}>
          <AppRouter />
        </I18nContext.Provider>
      </Suspense>
    ),
    root,
  );
}
