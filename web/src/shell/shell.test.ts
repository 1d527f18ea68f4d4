// @vitest-environment happy-dom
import { afterEach, describe, expect, test, vi } from 'vitest';
import { ROUTES } from './AppRouter';
import { hasStoredSession } from '../platform/session';
import { applyAccent, applyTheme } from './theme';
import { UpgradeRequiredOverlay, upgradeMessage } from './upgrade-overlay';
import { transitionTarget } from './view-transitions';

afterEach(() => {
  localStorage.clear();
  sessionStorage.clear();
  document.body.replaceChildren();
  vi.useRealTimers();
});

describe('hasStoredSession', () => {
  test.each([
    [{ user_id: 'u', user_email: 'e' }, {}, true],
    [{ user_id: 'u' }, { user_email: 'e' }, true],
    [{}, { user_id: 'u', user_email: 'e' }, true],
    [{ user_id: 'u', user_email: '' }, {}, false],
    [{ user_id: 'u' }, {}, false],
    [{}, { user_email: 'e' }, false],
    [{}, {}, false],
  ])('local %j and session %j: %s', (local, session, expected) => {
    for (const [k, v] of Object.entries(local)) localStorage.setItem(k, v);
    for (const [k, v] of Object.entries(session)) sessionStorage.setItem(k, v);
    expect(hasStoredSession()).toBe(expected);
  });
});

describe('the route table', () => {
  test('has the 18 entries in order', () => {
    expect(ROUTES.map((r) => r.path)).toEqual([
      '/',
      '/signin',
      '/signup',
      '/recover',
      '/terms',
      '/privacy',
      '/contact',
      '/s/:id',
      '/dashboard',
      '/chat',
      '/shared-with-me',
      '/my-shares',
      '/ai/chat',
      '/ai/image',
      '/ai/document',
      '/account/delete',
      '/account/export',
      '*404',
    ]);
  });
});

describe('theme and accent', () => {
  test.each([
    ['light', false, 'qvn-light'],
    ['dark', false, 'qvn-dark'],
    ['sepia', false, 'qvn-dark'],
    ['auto', true, 'qvn-dark'],
    ['auto', false, 'qvn-light'],
  ])('theme %s (system dark %s) gives %s', (choice, dark, theme) => {
    vi.stubGlobal('matchMedia', () => ({ matches: dark }));
    applyTheme(choice);
    expect(document.documentElement.getAttribute('data-theme')).toBe(theme);
    vi.unstubAllGlobals();
  });

  test('an empty accent leaves the current one', () => {
    applyAccent('purple');
    applyAccent('');
    expect(document.documentElement.getAttribute('data-accent')).toBe('purple');
  });
});

describe('the view-transition link capture', () => {
  const location = { href: 'http://app.test/terms', pathname: '/terms' } as Location;
  function click(attrs: Record<string, string>, init: MouseEventInit = {}) {
    const a = document.createElement('a');
    for (const [k, v] of Object.entries(attrs)) a.setAttribute(k, v);
    const span = document.createElement('span');
    a.append(span);
    document.body.append(a);
    let target: string | null = 'not dispatched';
    span.addEventListener('click', (event) => (target = transitionTarget(event, location)));
    span.dispatchEvent(new MouseEvent('click', { bubbles: true, composed: true, ...init }));
    return target;
  }

  test.each([
    [{ href: '/privacy' }, {}, '/privacy'],
    [{ href: '/privacy', target: '_self' }, {}, '/privacy'],
    [{ href: '/terms' }, {}, null],
    [{ href: '' }, {}, null],
    [{ href: 'https://example.com/' }, {}, null],
    [{ href: '//example.com/' }, {}, null],
    [{ href: '#top' }, {}, null],
    [{ href: 'mailto:a@b.c' }, {}, null],
    [{ href: 'tel:123' }, {}, null],
    [{ href: '/privacy', download: '' }, {}, null],
    [{ href: '/privacy', target: '_blank' }, {}, null],
    [{ href: '/privacy' }, { ctrlKey: true }, null],
    [{ href: '/privacy' }, { metaKey: true }, null],
    [{ href: '/privacy' }, { shiftKey: true }, null],
    [{ href: '/privacy' }, { altKey: true }, null],
  ])('%j with %j: %s', (attrs, init, expected) => {
    expect(click(attrs, init)).toBe(expected);
  });
});

describe('UpgradeRequiredOverlay', () => {
  test.each([
    [
      { error: '', minVersion: '0.6.0' },
      'This app version (0.5.0) is no longer supported (minimum 0.6.0). Update to continue using Quorvane.',
    ],
    [{}, 'This app version (0.5.0) is no longer supported. Update to continue using Quorvane.'],
    [{ error: 'Please update' }, 'Please update'],
  ])('tells %j as %s', (payload, text) => {
    expect(upgradeMessage(payload)).toBe(text);
  });

  test('is built once, inside the shell opens the store or reloads, and swallows Escape', () => {
    vi.useFakeTimers();
    const env = { inShell: () => true, open: vi.fn(), reload: vi.fn() };
    const layer = UpgradeRequiredOverlay({ error: '' }, env)!;
    expect(UpgradeRequiredOverlay({ error: 'again' }, env)).toBeNull();
    expect(document.querySelectorAll('#upgrade-required-overlay')).toHaveLength(1);
    expect(layer.getAttribute('role')).toBe('alertdialog');
    expect(layer.getAttribute('aria-labelledby')).toBe('upgrade-required-title');
    expect(document.getElementById('upgrade-required-title')?.textContent).toBe('Update required');
    const button = layer.querySelector('button')!;
    expect(button.textContent).toBe('Open Play Store');
    expect(layer.textContent).toContain('Running v0.5.0');
    vi.advanceTimersByTime(50);
    expect(document.activeElement).toBe(button);
    // No storeUrl: the button reloads.
    button.click();
    expect(env.reload).toHaveBeenCalledOnce();
    expect(env.open).not.toHaveBeenCalled();
    const other = vi.fn();
    document.addEventListener('keydown', other);
    const escape = new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true });
    document.body.dispatchEvent(escape);
    expect(escape.defaultPrevented).toBe(true);
    expect(other).not.toHaveBeenCalled();
    document.removeEventListener('keydown', other);
  });
});
