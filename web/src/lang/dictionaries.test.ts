// Every language carries the same keys as English, and each text names the same template values,
// so no screen can show a missing text or lose a value in another language.
import { describe, expect, test } from 'vitest';
import { SUPPORTED_LOCALES, flattenDictionary, templateNames, type Dictionary } from './translate';

const SETS = ['global', 'dashboard', 'chat', 'signup'] as const;

// Texts that stay as they are in every language: the product's name.
const KEPT_ENGLISH = new Set(['services.vault', 'home_app_name', 'image_save_vault']);

const FILES = import.meta.glob<Dictionary>('./*/*.json', { eager: true, import: 'default' });

function read(set: string, code: string): Dictionary {
  const dictionary = FILES[`./${set}/${code}.json`];
  if (!dictionary) throw new Error(`missing dictionary ${set}/${code}`);
  return dictionary;
}

function texts(dictionary: Dictionary): Map<string, string> {
  const flat = flattenDictionary(dictionary);
  const out = new Map<string, string>();
  for (const [key, value] of Object.entries(flat)) {
    if (typeof value === 'string' && !key.startsWith('errors')) out.set(key, value);
  }
  return out;
}

// Single braces are no template, but the value they name must survive translation as well.
const placeholders = (text: string) =>
  [...text.matchAll(/\{\{?\s*([^{}\s]+)\s*\}?\}/g)].map((m) => m[0].replace(/\s/g, '')).sort();

describe.each(SETS)('the %s dictionaries', (set) => {
  const english = read(set, 'en');
  const englishTexts = texts(english);

  test('English holds only texts and the nested objects, and errors only in the global set', () => {
    for (const [key, value] of Object.entries(english)) {
      if (typeof value === 'string') continue;
      expect(set === 'global' && ['services', 'errors'].includes(key), key).toBe(true);
      for (const inner of Object.values(value)) expect(typeof inner).toBe('string');
    }
  });

  test.each(SUPPORTED_LOCALES.filter((c) => c !== 'en'))(
    '%s has exactly the English keys and templates',
    (code) => {
      const dictionary = read(set, code);
      expect(dictionary.errors, 'errors is English only').toBeUndefined();
      const own = texts(dictionary);
      expect([...own.keys()]).toEqual([...englishTexts.keys()]);
      for (const [key, text] of englishTexts) {
        const translated = own.get(key) ?? '';
        expect(translated.trim(), `${code} ${key} is empty`).not.toBe('');
        expect(templateNames(translated), `${code} ${key}`).toEqual(templateNames(text));
        expect(placeholders(translated), `${code} ${key}`).toEqual(placeholders(text));
      }
    },
  );

  test.each(SUPPORTED_LOCALES.filter((c) => c !== 'en'))(
    '%s is translated, not copied from English',
    (code) => {
      const own = texts(read(set, code));
      const copied = [...englishTexts].filter(
        ([key, text]) => !KEPT_ENGLISH.has(key) && own.get(key) === text && /[a-z]{3}/i.test(text),
      );
      // A few words are the same in some languages ("Chat", "Email"); a copied file is not.
      expect(copied.length, `${code}: ${copied.map(([k]) => k).join(', ')}`).toBeLessThanOrEqual(
        Math.max(2, Math.floor(englishTexts.size * 0.1)),
      );
    },
  );
});

// The file manager, the transfer lists and the viewers read these from either set, so both must
// hold the same words.
const FILE_MANAGER: Record<string, string> = {
  trash_bin: 'Trash',
  filter_audios: 'Audios',
  filter_last_7_days: 'Last 7 Days',
  filter_last_30_days: 'Last 30 Days',
  filter_this_year: 'This Year',
  filter_last_year: 'Last Year',
  dialog_new_folder_title: 'New Folder',
  folder_new_default: 'New Folder',
  dialog_new_folder_desc: 'Enter folder name:',
  file: 'file',
  folder: 'folder',
  file_extension_change_warning:
    'If you change the file extension this file might become unusable, are you sure you want to change it?',
  search_results_label: 'Search results:',
  no_results: 'No results found.',
  empty_trash_bin: 'Your trash bin is empty.',
  fab_uploading: 'Uploading...',
  fab_downloading: 'Downloading...',
  dialog_folder_actions_title: 'Folder Actions',
  dialog_file_actions_title: 'File Actions',
  action_share: 'Share File',
  fab_add_new: 'Add New',
  menu_upload: 'Upload',
  menu_new_folder: 'New Folder',
  menu_new_document: 'New Document',
  menu_create_image_ai: 'Create Image with AI',
  dialog_uploads_stop_all: 'Stop All',
  dialog_downloads_stop_all: 'Stop All',
  edit_file: 'Edit File',
  write_here: 'Write here',
};

// Texts the screens must show word for word: the sign-in and sign-up pages, the landing cards, the
// Google registration dialog, the account dialog, the passkeys dialog, the storage card, the file
// manager with its transfers and viewers, and the chat's failed send.
const VERBATIM: Record<string, Record<string, string>> = {
  global: {
    ...FILE_MANAGER,
    dark_mode: 'Dark mode:',
    color_accent: 'Color accent:',
    language: 'Language',
    create_new_account: 'Create new account',
    home_signin: 'Sign in',
    home_feature_1: 'Backup and access your data from all your devices',
    home_feature_2: 'All your data is end-to-end encrypted',
    home_feature_3: 'The encryption password never leaves your device',
    home_feature_4: '2-Steps secure authentication by default',
    home_feature_5: 'Next generation passkey authentication',
    home_feature_7:
      'Explore the possibilities of AI: Generate images in seconds or get instant answers with QVN AI Assistant',
    choose_new_password: 'Choose new password',
    choose_new_password_2: 'Enter your new password.',
    choose_new_password_3: 'New password',
    choose_new_password_4: 'Confirm new password',
    confirm: 'Confirm',
    cancel: 'Cancel',
    dialog_account_title: 'My Account',
    account_security_heading: 'Security',
    account_devices: 'Devices',
    account_2fa_passkeys: '2FA & Passkeys',
    account_change_email: 'Change email',
    account_change_password: 'Change password',
    storage_logout: 'Logout',
    storage_info_error: 'Failed to load storage information.',
    storage_loading: 'Loading...',
    storage_usage_text: '{{used}} GB of {{total}} GB',
    dialog_passkeys_title: '2FA ~ Passkeys',
    dialog_passkeys_desc:
      'Passkeys offer the most secure and futuristic authentication available...',
  },
  dashboard: {
    ...FILE_MANAGER,
    dialog_passkeys_title: '2FA ~ Passkeys',
    dialog_passkeys_desc:
      'Passkeys offer the most secure and futuristic authentication available...',
  },
  chat: {
    // Shown after the 'Failed: ' prefix, hence the lower-case start.
    error_send_failed: 'the message reached no relay.',
  },
  signup: {
    page_title: 'Create a New Account',
    email_label: 'Email',
    password_label: 'Password',
    confirm_password_label: 'Confirm Password',
    terms_agreement: 'I have read and accepted the ',
    terms_link: 'terms of service',
    submit_button: 'Confirm',
    login_prompt: 'Already registered?',
    login_link: 'Sign in',
    otp_dialog_headline: 'Confirm OTP',
    otp_dialog_description: 'Enter the OTP code sent to your email:',
    otp_confirm_button: 'Confirm',
    error_password_mismatch: 'The passwords do not match.',
  },
};

describe('the English texts the screens show verbatim', () => {
  test.each(
    Object.entries(VERBATIM).flatMap(([set, texts]) =>
      Object.entries(texts).map(([key, text]) => [set, key, text] as const),
    ),
  )('%s %s', (set, key, text) => {
    expect(flattenDictionary(read(set, 'en'))[key]).toBe(text);
  });
});

describe('the set sizes', () => {
  test.each([
    ['global', 375],
    ['dashboard', 286],
    ['chat', 25],
    ['signup', 22],
  ])('English %s has %i top-level entries', (set, size) => {
    expect(Object.keys(read(set, 'en'))).toHaveLength(size);
  });

  test('the dashboard set repeats the global texts it shares', () => {
    const global = read('global', 'en');
    const dashboard = read('dashboard', 'en');
    for (const [key, value] of Object.entries(dashboard)) {
      if (key in global) expect(value, key).toBe(global[key]);
    }
    expect(Object.keys(dashboard).filter((k) => !(k in global))).toEqual([
      'filter_today',
      'filter_yesterday',
      'active_filters',
    ]);
  });
});
