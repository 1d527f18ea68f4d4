// One lazy module per dictionary: the web build turns every file below into a chunk of its own,
// fetched only when its language (and, for the page sets, its page) is needed.
import type { Dictionary, Locale } from './translate';

export type DictionaryModule = { default: Dictionary };
export type DictionaryLoader = (code: Locale) => Promise<DictionaryModule>;

function loaderOf(files: Record<string, () => Promise<unknown>>, set: string): DictionaryLoader {
  return (code) => {
    const load = files[`./${set}/${code}.json`];
    if (!load) return Promise.reject(new Error(`no ${set} dictionary for ${code}`));
    return load() as Promise<DictionaryModule>;
  };
}

export const loadGlobalDictionary = loaderOf(import.meta.glob('./global/*.json'), 'global');
export const loadDashboardDictionary = loaderOf(
  import.meta.glob('./dashboard/*.json'),
  'dashboard',
);
export const loadChatDictionary = loaderOf(import.meta.glob('./chat/*.json'), 'chat');
export const loadSignupDictionary = loaderOf(import.meta.glob('./signup/*.json'), 'signup');
