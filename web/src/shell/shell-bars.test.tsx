// @vitest-environment happy-dom
// The drawer and the top bar rendered under a router: entries, route-dependent buttons and the
// appearance controls.
import type { RouteSectionProps } from '@solidjs/router';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { API_BASE } from '../platform/api';
import { NavDrawer } from './NavDrawer';
import { TopNavbar } from './TopNavbar';
import { mountLayoutAt } from './shell-layout.test-support';
import { setInterruptedUploadCount } from '../ui/slots';

function Layout(props: RouteSectionProps) {
  return (
    <div class="app-shell">
      <NavDrawer />
      <TopNavbar />
      <main>{props.children}</main>
    </div>
  );
}

const PATHS = ['/', '/terms', '/dashboard', '/chat', '/ai/chat', '/ai/image', '/shared-with-me'];

let dispose: () => void = () => {};
const tick = () => new Promise((resolve) => setTimeout(resolve, 0));

async function mountAt(path: string) {
  const { host, history, dispose: stop } = mountLayoutAt(path, PATHS, Layout);
  dispose = stop;
  await tick();
  const go = async (to: string) => {
    history.set({ value: to });
    await tick();
  };
  return { host, history, go };
}

// The storage card in the account dialog loads its figures when the dialog opens; it gets them
// from here, never from a service on the machine.
const profileRequests: string[] = [];

beforeEach(() => {
  vi.stubGlobal('matchMedia', () => ({
    matches: false,
    addEventListener() {},
    removeEventListener() {},
  }));
  profileRequests.length = 0;
  vi.stubGlobal('fetch', async (input: RequestInfo | URL) => {
    profileRequests.push(String(input));
    return new Response(
      JSON.stringify({ max_storage_size: 4 * 1024 ** 3, used_storage_size: 1024 ** 3 }),
      {
        headers: { 'Content-Type': 'application/json' },
      },
    );
  });
});
afterEach(() => {
  dispose();
  document.body.replaceChildren();
  localStorage.clear();
  sessionStorage.clear();
  setInterruptedUploadCount(0);
  vi.unstubAllGlobals();
});

const present = (selector: string) => document.querySelector(selector) !== null;

describe('the top bar', () => {
  test.each([
    ['/', false],
    ['/terms', false],
    ['/shared-with-me', false],
    ['/ai/chat', true],
    ['/ai/image', true],
    ['/dashboard', true],
    ['/chat', true],
  ])(
    'on %s the AI, account and resume buttons and the account dialog show: %s',
    async (path, shown) => {
      setInterruptedUploadCount(2);
      await mountAt(path);
      expect(present('#open_chatbot_dialog')).toBe(shown);
      expect(present('#open_account_dialog')).toBe(shown);
      expect(present('#account-dialog')).toBe(shown);
      expect(present('button[aria-label="Resume interrupted uploads"]')).toBe(shown);
      if (shown)
        expect(
          document.querySelector('button[aria-label="Resume interrupted uploads"]')!.textContent,
        ).toBe('Resume (2)');
    },
  );

  test('no resume button while the count is 0; leaving the page removes the account dialog', async () => {
    const { go } = await mountAt('/dashboard');
    expect(present('button[aria-label="Resume interrupted uploads"]')).toBe(false);
    expect(present('#account-dialog')).toBe(true);
    await go('/terms');
    expect(present('#account-dialog')).toBe(false);
  });

  test('outside the shell the download menu is shown', async () => {
    await mountAt('/');
    expect(present('button[aria-label="Download apps"]')).toBe(true);
  });

  test('the menu button opens the drawer; the AI button closes it and goes to /ai/chat', async () => {
    const { history } = await mountAt('/chat');
    const toggle = document.getElementById('drawer-toggle') as HTMLInputElement;
    document.querySelector<HTMLButtonElement>('button[aria-label="Open menu"]')!.click();
    expect(toggle.checked).toBe(true);
    document.querySelector<HTMLButtonElement>('#open_chatbot_dialog')!.click();
    await tick();
    expect(toggle.checked).toBe(false);
    expect(history.get()).toBe('/ai/chat');
  });

  test('the account dialog carries the ids the pages wire, and its security section toggles', async () => {
    await mountAt('/dashboard');
    for (const id of [
      'close_account_dialog_btn',
      'account-storage-info',
      'security-collapse',
      'security-collapse-button',
      'open_passkey-button',
      'change_password-button',
      'open_devices-button',
      'change_phone_number-button',
      'open_privacy-button',
    ]) {
      expect(present(`#account-dialog #${id}`), id).toBe(true);
    }
    const section = document.getElementById('open_passkey-button')!.parentElement!;
    expect(section.classList.contains('hidden')).toBe(true);
    document.getElementById('security-collapse-button')!.click();
    expect(section.classList.contains('hidden')).toBe(false);
    const dialog = document.getElementById('account-dialog') as HTMLDialogElement;
    document.getElementById('open_account_dialog')!.click();
    expect(dialog.open).toBe(true);
    await tick();
    expect(profileRequests).toEqual([`${API_BASE}/account/profile`]);
    expect(
      document
        .querySelector('#account-storage-info #storage-progress')!
        .getAttribute('aria-valuenow'),
    ).toBe('25');
    document.getElementById('close_account_dialog_btn')!.click();
    expect(dialog.open).toBe(false);
  });
});

describe('the drawer', () => {
  const activeRoutes = () =>
    [...document.querySelectorAll('[aria-current="page"]')].map((e) =>
      e.getAttribute('data-route'),
    );

  test.each([
    ['/chat', ['/chat']],
    ['/ai/chat', ['/ai/chat']],
    ['/dashboard', ['/dashboard']],
    ['/terms', []],
  ])('on %s the active entries are %j', async (path, routes) => {
    await mountAt(path);
    expect(activeRoutes()).toEqual(routes);
  });

  test('has its entries in order, with the fallbacks of the keys no dictionary defines', async () => {
    await mountAt('/');
    const labels = (group: string) =>
      [...document.querySelectorAll(`[data-drawer-group="${group}"] button`)].map((b) =>
        b.getAttribute('data-route'),
      );
    expect(labels('main')).toEqual(['/dashboard', '/chat', '/shared-with-me', '/my-shares']);
    expect(labels('ai')).toEqual(['/ai/chat', '/ai/image', '/ai/document']);
    const texts = [...document.querySelectorAll('[data-drawer-group] button')].map((b) =>
      b.textContent?.trim(),
    );
    expect(texts.slice(2)).toEqual([
      '📬Shared with me',
      '🔗My shares',
      'AI Assistant',
      'Image Studio',
      'Document Studio',
    ]);
    expect(document.querySelector('[data-appearance]')!.textContent).toContain('Appearance');
  });

  test('an entry closes the drawer and navigates with a new history entry', async () => {
    const { history } = await mountAt('/');
    const toggle = document.getElementById('drawer-toggle') as HTMLInputElement;
    toggle.checked = true;
    document.querySelector<HTMLButtonElement>('[data-route="/my-shares"]')!.click();
    await tick();
    expect(toggle.checked).toBe(false);
    expect(history.get()).toBe('/my-shares');
    history.back();
    expect(history.get()).toBe('/');
  });

  test('on mount it applies auto and blue; only the chosen theme and accent look selected', async () => {
    const accents: unknown[] = [];
    const listen = (e: Event) => accents.push((e as CustomEvent).detail);
    window.addEventListener('qvn:accent-change', listen);
    try {
      await mountAt('/');
      expect(document.documentElement.getAttribute('data-theme')).toBe('qvn-light');
      expect(accents).toEqual([{ accent: 'blue' }]);
      const selectedThemes = () =>
        [...document.querySelectorAll('[data-theme-choice].btn-primary')].map((b) =>
          b.getAttribute('data-theme-choice'),
        );
      expect(selectedThemes()).toEqual(['auto']);
      document.querySelector<HTMLButtonElement>('[aria-label="Dark mode"]')!.click();
      expect(selectedThemes()).toEqual(['dark']);
      expect(document.documentElement.getAttribute('data-theme')).toBe('qvn-dark');
      document.getElementById('red-color-accent')!.click();
      expect(
        [...document.querySelectorAll('[id$="-color-accent"][aria-pressed="true"]')].map(
          (b) => b.id,
        ),
      ).toEqual(['red-color-accent']);
      expect(accents).toEqual([{ accent: 'blue' }, { accent: 'red' }]);
      expect(sessionStorage.getItem('random-color-accent')).toBe('red');
    } finally {
      window.removeEventListener('qvn:accent-change', listen);
    }
  });
});
