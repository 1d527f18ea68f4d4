// The appearance choices the drawer offers: the stored theme and accent, applying them to the
// root element, keeping the session's "random-color-accent" in step and announcing every accent
// choice with the window event "qvn:accent-change".
import { applyAccent, applyTheme } from './theme';

export const THEME_KEY = 'theme';
export const ACCENT_KEY = 'color-accent';
export const SESSION_ACCENT_KEY = 'random-color-accent';
export const ACCENT_EVENT = 'qvn:accent-change';

function readLocal(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

function writeLocal(key: string, value: string): void {
  try {
    localStorage.setItem(key, value);
  } catch {
    // Storage may be unavailable; the choice then lasts for this page life.
  }
}

/** Keeps and applies a theme choice; the chat's emoji picker follows it. */
export function chooseTheme(value: string): void {
  writeLocal(THEME_KEY, value);
  applyTheme(value);
  const picker = document.getElementById('emoji_picker');
  if (picker) picker.className = value;
}

/** Keeps and applies an accent choice and announces it. */
export function chooseAccent(value: string): void {
  writeLocal(ACCENT_KEY, value);
  applyAccent(value);
  try {
    if (sessionStorage.getItem(SESSION_ACCENT_KEY) !== null)
      sessionStorage.setItem(SESSION_ACCENT_KEY, value);
  } catch {
    // No session storage: nothing to keep in step.
  }
  try {
    window.dispatchEvent(new CustomEvent(ACCENT_EVENT, { detail: { accent: value } }));
  } catch {
    // A listener's failure is not the chooser's.
  }
}

/**
 * The drawer's start: the stored theme (default "auto") and accent (default "blue") are chosen
 * again, so both keys exist afterwards; a session that began without a stored accent marks its
 * accent in session storage. Answers the two choices.
 */
export function startAppearance(): { theme: string; accent: string } {
  const theme = readLocal(THEME_KEY) || 'auto';
  const storedAccent = readLocal(ACCENT_KEY);
  chooseTheme(theme);
  let accent = storedAccent;
  if (!accent) {
    try {
      sessionStorage.setItem(SESSION_ACCENT_KEY, 'blue');
    } catch {
      // No session storage: the mark is only a courtesy.
    }
    accent = 'blue';
  }
  chooseAccent(accent);
  return { theme, accent };
}

/** Re-applies "auto" whenever the system's colour scheme changes while `currentTheme` is "auto". */
export function followSystemScheme(currentTheme: () => string): () => void {
  const query = globalThis.matchMedia?.('(prefers-color-scheme: dark)');
  if (!query) return () => {};
  const onChange = () => {
    if (currentTheme() === 'auto') applyTheme('auto');
  };
  query.addEventListener('change', onChange);
  return () => query.removeEventListener('change', onChange);
}
