// @vitest-environment happy-dom
import { createRoot } from 'solid-js';
import { afterEach, describe, expect, test, vi } from 'vitest';
import { createI18n, I18nContext, loadFlatDictionary } from './i18n';
import type { Dictionary, Locale } from '../lang/translate';
import { usePageTranslation } from './usePageTranslation';

const dictionaries: Record<string, Dictionary> = {
  en: {
    hello: 'Hello',
    services: { vault: 'Quorvane' },
    errors: { GENERIC: 'Something went wrong. Please try again.' },
  },
  it: { hello: 'Ciao', services: { vault: 'Quorvane' } },
  fr: { hello: 'Bonjour', services: { vault: 'Quorvane' } },
};

const loader = (table: Record<string, Dictionary>) =>
  vi.fn(async (code: Locale) => {
    const dictionary = table[code];
    if (!dictionary) throw new Error(`no ${code}`);
    return { default: dictionary };
  });

const settle = () => new Promise((r) => setTimeout(r, 0));

afterEach(() => {
  localStorage.clear();
  vi.restoreAllMocks();
});

describe('the global translator', () => {
  test('switches the language, stores the choice and keeps old texts until the new ones arrive', async () => {
    let release!: () => void;
    const load = vi.fn(async (code: Locale) => {
      if (code === 'fr') await new Promise<void>((r) => (release = r));
      return { default: dictionaries[code] };
    });
    const [t, setLocale, locale] = createI18n(load, 'it');
    await settle();
    expect(t('hello')).toBe('Ciao');
    setLocale('fr');
    expect(locale()).toBe('fr');
    expect(localStorage.getItem('app-language')).toBe('fr');
    expect(t('hello')).toBe('Ciao');
    release();
    await settle();
    expect(t('hello')).toBe('Bonjour');
  });

  test('refuses an unsupported language with a warning and changes nothing', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    localStorage.setItem('app-language', 'it');
    const [t, setLocale, locale] = createI18n(loader(dictionaries), 'it');
    await settle();
    setLocale('xx');
    expect(warn).toHaveBeenCalledWith('Unsupported language: xx');
    expect([locale(), t('hello'), localStorage.getItem('app-language')]).toEqual([
      'it',
      'Ciao',
      'it',
    ]);
  });

  test('gives nested objects, dotted keys and English-only errors', async () => {
    const [t, setLocale] = createI18n(loader(dictionaries), 'en');
    await settle();
    expect(t('services')).toEqual({ vault: 'Quorvane' });
    expect(t('.services.vault')).toBe('Quorvane');
    expect(t('errors.GENERIC')).toBe('Something went wrong. Please try again.');
    setLocale('it');
    await settle();
    expect(t('errors.GENERIC')).toBeUndefined();
    expect(t('nothing')).toBeUndefined();
  });

  test('falls back to English when a dictionary cannot be loaded', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const [t, , locale] = createI18n(loader(dictionaries), 'de');
    await settle();
    expect(locale()).toBe('de');
    expect(t('hello')).toBe('Hello');
    expect(error).toHaveBeenCalled();
  });

  test('an English dictionary that fails too gives an empty one, not a failure', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(await loadFlatDictionary(loader({}), 'ru')).toEqual({});
  });
});

describe('usePageTranslation', () => {
  test('looks in the page dictionary first and falls back to the global translator', async () => {
    const i18n = createI18n(loader(dictionaries), 'it');
    const page = loader({ it: { page_title: 'Pagina', empty: '' }, en: { page_title: 'Page' } });
    const t = createRoot(() => withContext(i18n, () => usePageTranslation(page)));
    await settle();
    expect(t('page_title')).toBe('Pagina');
    expect(t('hello')).toBe('Ciao');
    expect(t('empty')).toBeUndefined();
    i18n[1]('fr');
    await settle();
    expect(page).toHaveBeenCalledWith('fr');
    // No French page dictionary: English is the fallback, then the global French texts.
    expect(t('page_title')).toBe('Page');
    expect(t('hello')).toBe('Bonjour');
  });
});

// Runs `fn` as if inside <I18nContext.Provider value={i18n}>.
function withContext<T>(i18n: ReturnType<typeof createI18n>, fn: () => T): T {
  let out!: T;
  I18nContext.Provider({
    value: i18n,
    get children() {
      out = fn();
      return null;
    },
  });
  return out;
}
