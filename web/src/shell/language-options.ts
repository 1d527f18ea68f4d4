// The language menu's entries, in menu order, each language named in its own words.
import type { SelectOption } from '../ui/select-logic';

export const LANGUAGE_OPTIONS: readonly SelectOption[] = [
  { value: 'en', label: 'English' },
  { value: 'it', label: 'Italiano' },
  { value: 'nl', label: 'Nederlands' },
  { value: 'fr', label: 'Français' },
  { value: 'de', label: 'Deutsch' },
  { value: 'es', label: 'Español' },
  { value: 'pt', label: 'Português' },
  { value: 'zh', label: '中文' },
  { value: 'hi', label: 'Hindi' },
  { value: 'ar', label: 'العربية' },
  { value: 'ru', label: 'Русский' },
];
