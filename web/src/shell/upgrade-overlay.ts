// The full-screen notice shown when the service refuses this client's version. Built once per
// page life with plain DOM calls; once shown it cannot be dismissed.
import { CLIENT_VERSION, type UpgradeRequiredPayload } from '../platform/client';
import { isNativeShell, openUrl } from '../platform/platform';
import { makeButton } from '../ui/button';

let shown = false;

export interface OverlayEnvironment {
  inShell: () => boolean;
  open: (url: string) => void;
  reload: () => void;
}

const defaultEnvironment: OverlayEnvironment = {
  inShell: isNativeShell,
  open: openUrl,
  reload: () => window.location.reload(),
};

export function upgradeMessage(payload: Partial<UpgradeRequiredPayload>): string {
  if (typeof payload.error === 'string' && payload.error) return payload.error;
  const minimum = payload.minVersion ? ` (minimum ${payload.minVersion})` : '';
  return `This app version (${CLIENT_VERSION}) is no longer supported${minimum}. Update to continue using Quorvane.`;
}

/** Shows the overlay the first time it is called in a page life; later calls do nothing. */
export function UpgradeRequiredOverlay(
  payload: Partial<UpgradeRequiredPayload>,
  env: OverlayEnvironment = defaultEnvironment,
): HTMLElement | null {
  if (shown) return null;
  shown = true;

  const layer = document.createElement('div');
  layer.id = 'upgrade-required-overlay';
  layer.setAttribute('role', 'alertdialog');
  layer.setAttribute('aria-modal', 'true');
  layer.setAttribute('aria-labelledby', 'upgrade-required-title');
  Object.assign(layer.style, {
    position: 'fixed',
    inset: '0',
    zIndex: '9999',
    background: 'rgba(0,0,0,0.78)',
    backdropFilter: 'blur(6px)',
    display: 'flex',
    alignItems: 'center',
    justifyContent: 'center',
    padding: '1rem',
  });

  const card = document.createElement('div');
  card.className = 'card bg-base-100 text-base-content max-w-md w-full shadow-xl';
  Object.assign(card.style, { padding: '1.75rem', borderRadius: '1rem' });

  const title = document.createElement('h2');
  title.id = 'upgrade-required-title';
  title.className = 'text-xl font-bold mb-3';
  title.textContent = 'Update required';

  const text = document.createElement('p');
  text.className = 'mb-5 opacity-80';
  text.textContent = upgradeMessage(payload);

  const inShell = env.inShell();
  const button = makeButton({
    className: 'btn btn-primary btn-lg w-full',
    text: inShell ? 'Open Play Store' : 'Refresh now',
    onClick: () => {
      if (inShell && payload.storeUrl) env.open(payload.storeUrl);
      else env.reload();
    },
  });

  const version = document.createElement('p');
  version.className = 'text-xs text-center mt-3 opacity-60';
  version.textContent = `Running v${CLIENT_VERSION}`;

  card.append(title, text, button, version);
  layer.append(card);
  // Clicks reach the button but nothing behind the layer.
  layer.addEventListener('click', (event) => event.stopPropagation());
  document.addEventListener(
    'keydown',
    (event) => {
      if (event.key !== 'Escape') return;
      event.preventDefault();
      event.stopImmediatePropagation();
    },
    true,
  );
  document.body.append(layer);
  setTimeout(() => {
    try {
      button.focus();
    } catch {
      // Focus is a courtesy.
    }
  }, 50);
  return layer;
}
