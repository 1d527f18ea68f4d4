// The translation module: the current language and its global dictionary for the page's life.
// Evaluating it picks the start language and starts loading that dictionary at once; the root
// of the page waits for it, so no screen shows missing texts. A dictionary that cannot be
// loaded falls back to English rather than leaving the page blank.
import {
  createContext,
  createResource,
  createRoot,
  createSignal,
  useContext,
  type Accessor,
} from 'solid-js';
import { loadGlobalDictionary, type DictionaryLoader } from '../lang/loaders';
import {
  flattenDictionary,
  isSupportedLocale,
  lookup,
  startLocale,
  type FlatDictionary,
  type Locale,
  type TemplateParams,
} from '../lang/translate';

export {
  SUPPORTED_LOCALES,
  flattenDictionary,
  resolveTemplate,
  type Locale,
} from '../lang/translate';

export type Translate = <T = string>(key: string, params?: TemplateParams) => T | undefined;
export type I18n = [t: Translate, setLocale: (code: string) => void, locale: Accessor<Locale>];

const LANGUAGE_KEY = 'app-language';

function readStoredLanguage(): string | null {
  try {
    return globalThis.localStorage?.getItem(LANGUAGE_KEY) ?? null;
  } catch {
    return null;
  }
}

/** Loads and flattens one dictionary; a failure falls back to English, then to an empty one. */
export async function loadFlatDictionary(
  load: DictionaryLoader,
  code: Locale,
): Promise<FlatDictionary> {
  try {
    return flattenDictionary((await load(code)).default);
  } catch (error) {
    console.error(`dictionary ${code} failed to load:`, error);
    if (code === 'en') return {};
    return loadFlatDictionary(load, 'en');
  }
}

/** Builds a translator over one set of dictionaries; the module's own instance is `useI18n`'s. */
export function createI18n(load: DictionaryLoader, initial: Locale): I18n {
  return createRoot(() => {
    const [locale, setCurrent] = createSignal<Locale>(initial);
    const [dictionary] = createResource(locale, (code) => loadFlatDictionary(load, code));
    // Before the first dictionary arrives, reading the resource suspends the root; after that
    // the previous texts stay until the next dictionary has arrived, then all change together.
    const current = (): FlatDictionary => dictionary.latest ?? dictionary() ?? {};
    const t: Translate = (key, params) => lookup(current(), key, params);
    const setLocale = (code: string) => {
      if (!isSupportedLocale(code)) {
        console.warn(`Unsupported language: ${code}`);
        return;
      }
      setCurrent(code);
      try {
        localStorage.setItem(LANGUAGE_KEY, code);
      } catch {
        // Storage may be unavailable; the choice then lasts for this page life.
      }
    };
    return [t, setLocale, locale];
  });
}

const defaultI18n = createI18n(
  loadGlobalDictionary,
  startLocale(readStoredLanguage(), globalThis.navigator?.language),
);

export const I18nContext = createContext<I18n>(defaultI18n);

/** The translator over the global dictionary of the current language: [t, setLocale, locale]. */
export function useI18n(): I18n {
  return useContext(I18nContext);
}
