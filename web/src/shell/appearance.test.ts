// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import {
  ACCENT_EVENT,
  chooseAccent,
  chooseTheme,
  followSystemScheme,
  startAppearance,
} from './appearance';

let systemDark = false;
const schemeListeners = new Set<() => void>();

function switchSystemScheme(dark: boolean) {
  systemDark = dark;
  for (const listener of schemeListeners) listener();
}

const root = () => document.documentElement;
let events: unknown[] = [];
const record = (event: Event) => events.push((event as CustomEvent).detail);

beforeEach(() => {
  vi.stubGlobal('matchMedia', () => ({
    get matches() {
      return systemDark;
    },
    addEventListener: (_: string, listener: () => void) => schemeListeners.add(listener),
    removeEventListener: (_: string, listener: () => void) => schemeListeners.delete(listener),
  }));
  events = [];
  window.addEventListener(ACCENT_EVENT, record);
});
afterEach(() => {
  window.removeEventListener(ACCENT_EVENT, record);
  vi.unstubAllGlobals();
  localStorage.clear();
  sessionStorage.clear();
  schemeListeners.clear();
  systemDark = false;
  document.body.replaceChildren();
});

describe('startAppearance', () => {
  test.each([
    [false, 'qvn-light'],
    [true, 'qvn-dark'],
  ])('with empty storage (system dark %s): auto, blue, %s and one accent event', (dark, theme) => {
    systemDark = dark;
    expect(startAppearance()).toEqual({ theme: 'auto', accent: 'blue' });
    expect(root().getAttribute('data-theme')).toBe(theme);
    expect(root().getAttribute('data-accent')).toBe('blue');
    expect(localStorage.getItem('theme')).toBe('auto');
    expect(localStorage.getItem('color-accent')).toBe('blue');
    expect(sessionStorage.getItem('random-color-accent')).toBe('blue');
    expect(events).toEqual([{ accent: 'blue' }]);
  });

  test.each([
    ['light', 'qvn-light'],
    ['dark', 'qvn-dark'],
    ['sepia', 'qvn-dark'],
  ])('a stored theme %s gives %s and is kept', (stored, theme) => {
    localStorage.setItem('theme', stored);
    startAppearance();
    expect(root().getAttribute('data-theme')).toBe(theme);
    expect(localStorage.getItem('theme')).toBe(stored);
  });

  test('a stored accent is chosen and the session key stays absent, also after a later choice', () => {
    localStorage.setItem('color-accent', 'green');
    expect(startAppearance().accent).toBe('green');
    expect(root().getAttribute('data-accent')).toBe('green');
    chooseAccent('purple');
    expect(sessionStorage.getItem('random-color-accent')).toBeNull();
    expect(events).toEqual([{ accent: 'green' }, { accent: 'purple' }]);
  });

  test('in a session that started without an accent, the session key follows the choice', () => {
    startAppearance();
    chooseAccent('purple');
    expect(sessionStorage.getItem('random-color-accent')).toBe('purple');
    expect(localStorage.getItem('color-accent')).toBe('purple');
    expect(root().getAttribute('data-accent')).toBe('purple');
  });
});

test('chooseTheme stores, applies and gives the emoji picker the choice as its class', () => {
  const picker = document.createElement('div');
  picker.id = 'emoji_picker';
  document.body.append(picker);
  chooseTheme('light');
  expect(localStorage.getItem('theme')).toBe('light');
  expect(root().getAttribute('data-theme')).toBe('qvn-light');
  expect(picker.className).toBe('light');
});

test('a failing accent listener does not stop the choice', () => {
  const failing = () => {
    throw new Error('listener failure');
  };
  window.addEventListener(ACCENT_EVENT, failing);
  try {
    expect(() => chooseAccent('red')).not.toThrow();
    expect(localStorage.getItem('color-accent')).toBe('red');
  } finally {
    window.removeEventListener(ACCENT_EVENT, failing);
  }
});

describe('followSystemScheme', () => {
  test('on auto the document follows a live switch; on light nothing changes; the stop ends it', () => {
    let current = 'auto';
    const stop = followSystemScheme(() => current);
    chooseTheme('auto');
    expect(root().getAttribute('data-theme')).toBe('qvn-light');
    switchSystemScheme(true);
    expect(root().getAttribute('data-theme')).toBe('qvn-dark');
    current = 'light';
    chooseTheme('light');
    switchSystemScheme(false);
    switchSystemScheme(true);
    expect(root().getAttribute('data-theme')).toBe('qvn-light');
    stop();
    expect(schemeListeners.size).toBe(0);
  });
});
