// The pure half of the translations: the language list, the start-language rule, flattening of
// dictionaries and the double-brace templates. No UI library here, so it is cheap to test.

export const SUPPORTED_LOCALES = [
  'en',
  'it',
  'nl',
  'fr',
  'de',
  'es',
  'pt',
  'zh',
  'hi',
  'ar',
  'ru',
] as const;

export type Locale = (typeof SUPPORTED_LOCALES)[number];

export interface Dictionary {
  [key: string]: string | Dictionary;
}

export type FlatDictionary = Record<string, string | Dictionary>;

export type TemplateParams = Record<string, string | number>;

export function isSupportedLocale(code: unknown): code is Locale {
  return typeof code === 'string' && (SUPPORTED_LOCALES as readonly string[]).includes(code);
}

/** The stored choice when supported, else the browser language's first two letters, else English. */
export function startLocale(
  stored: string | null | undefined,
  browserLanguage: string | null | undefined,
): Locale {
  if (isSupportedLocale(stored)) return stored;
  const prefix = (browserLanguage ?? '').slice(0, 2);
  return isSupportedLocale(prefix) ? prefix : 'en';
}

const isNested = (value: unknown): value is Record<string, unknown> =>
  Array.isArray(value) ||
  (value !== null &&
    typeof value === 'object' &&
    Object.getPrototypeOf(value) === Object.prototype);

/** A copy with every nested member also under "parent.child", recursively; nested objects stay. */
export function flattenDictionary(dictionary: Dictionary): FlatDictionary {
  const flat: FlatDictionary = { ...dictionary };
  const walk = (prefix: string, value: Record<string, unknown>) => {
    for (const [key, child] of Object.entries(value)) {
      const path = `${prefix}.${key}`;
      flat[path] = child as string | Dictionary;
      if (isNested(child)) walk(path, child);
    }
  };
  for (const [key, value] of Object.entries(dictionary)) {
    if (isNested(value)) walk(key, value);
  }
  return flat;
}

/**
 * Puts each param's value in place of "{{ name }}", in one pass: a value is inserted literally,
 * so "$&" or "$1" in it, or a "{{name}}" it holds, stays as it is. Unknown names stay too.
 */
export function resolveTemplate(text: string, params: TemplateParams = {}): string {
  return text.replace(/\{\{\s*([^{}\s]+)\s*\}\}/g, (match, name: string) =>
    Object.prototype.hasOwnProperty.call(params, name) ? String(params[name]) : match,
  );
}

/** The names a text's templates use, for checking that every language names the same values. */
export function templateNames(text: string): string[] {
  return [...text.matchAll(/\{\{\s*([^{}\s]+)\s*\}\}/g)].map((m) => m[1]).sort();
}

/** A lookup in a flattened dictionary: a leading "." is dropped, texts go through the templates. */
export function lookup<T = string>(
  dictionary: FlatDictionary,
  key: string,
  params?: TemplateParams,
): T | undefined {
  const value = dictionary[key.startsWith('.') ? key.slice(1) : key];
  if (typeof value === 'string') return resolveTemplate(value, params) as T;
  return value as T | undefined;
}
