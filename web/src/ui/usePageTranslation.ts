// A page's own translator: its page dictionary of the current language first, the global
// translator for whatever that lacks. The page dictionary loads again on each language change;
// while it loads, reading it suspends the page under the shell's loading indicator.
import { createResource } from 'solid-js';
import type { DictionaryLoader } from '../lang/loaders';
import { loadFlatDictionary, useI18n, type Translate } from './i18n';
import { lookup } from '../lang/translate';

export function usePageTranslation(loader: DictionaryLoader): Translate {
  const [t, , locale] = useI18n();
  const [page] = createResource(locale, (code) => loadFlatDictionary(loader, code));
  return (key, params) => {
    const value = lookup(page() ?? {}, key, params);
    return value === undefined || value === '' ? t(key, params) : (value as never);
  };
}
