// The language choice: the 11 languages in menu order, each named in its own language.
import { For } from 'solid-js';
import { useI18n } from './i18n';

export const LANGUAGE_OPTIONS = [
  ['en', 'English'],
  ['it', 'Italiano'],
  ['nl', 'Nederlands'],
  ['fr', 'Français'],
  ['de', 'Deutsch'],
  ['es', 'Español'],
  ['pt', 'Português'],
  ['zh', '中文'],
  ['hi', 'Hindi'],
  ['ar', 'العربية'],
  ['ru', 'Русский'],
] as const;

export function LanguageMenu() {
  const [t, setLocale, locale] = useI18n();
  return (
    <label class="flex items-center gap-2 text-sm">
      <span data-i18n="language">{t('language') ?? 'Language'}</span>
      <select
        id="language-menu"
        class="select select-sm w-auto"
        aria-label={t('language') ?? 'Language'}
        value={locale()}
        onChange={(event) => {
          if (event.currentTarget.value) setLocale(event.currentTarget.value);
        }}
      >
        <For each={LANGUAGE_OPTIONS}>{([code, label]) => <option value={code}>{label}</option>}</For>
      </select>
    </label>
  );
}
