// Steps of the passkey and Google sign-in tests that both engines share: signing out through the
// account dialog, and the messages of the sign-in page, counted so a repeated text still counts.
import { expect } from 'vitest';
import { waitFor, waitForPath, type PageDriver } from './page-driver.ts';
import { inPage, newPageLoaded, pageLoadId } from './wait.ts';

/**
 * Closes the passkeys dialog that the dashboard opens after a sign-up or a sign-in with a code,
 * once its list has loaded, so nothing modal covers the page for the next click. Answers at once
 * on a dashboard that made no suggestion or where it was closed already.
 */
export async function dismissPasskeySuggestion(driver: PageDriver): Promise<void> {
  await inPage(
    driver,
    'the passkey suggestion to be closed',
    `if (!location.pathname.startsWith('/dashboard') || !location.search.includes('suggest_passkey_activation=true')) return true;
     const dialog = document.getElementById('list-passkeys');
     if (!dialog || !dialog.hasAttribute('data-suggested')) return { pending: 'the suggestion' };
     if (!dialog.open) return true;
     if (dialog.querySelector('#credentials-list [data-loading]')) return { pending: 'the passkey list' };
     dialog.open = false;
     return { pending: 'closing the dialog' };`,
  );
}

export async function signOut(driver: PageDriver): Promise<void> {
  await dismissPasskeySuggestion(driver);
  const before = await pageLoadId(driver);
  await driver.click('#open_account_dialog');
  await driver.click('[data-testid="logout-button"]');
  await newPageLoaded(driver, before);
  await waitFor(driver, '#login-form');
  expect(await waitForPath(driver, '/signin')).toBe('/signin');
}

/** How many messages the sign-in page has shown so far. */
export const messagesShown = (driver: PageDriver) =>
  driver.evaluate<number>(
    `return Number(document.querySelector('[data-testid="auth-message"]')?.dataset.shown ?? 0);`,
  );

/** Waits until the page has shown more than `before` messages; answers the latest text. */
export function nextMessage(driver: PageDriver, before: number, ms?: number): Promise<string> {
  return inPage<string>(
    driver,
    `a message after the ${before} shown`,
    `const toast = document.querySelector('[data-testid="auth-message"]');
     const shown = Number(toast?.dataset.shown ?? 0);
     return shown > args[0] ? toast.querySelector('[data-auth-message-text]').textContent : { pending: shown + ' shown' };`,
    [before],
    { ms },
  );
}
