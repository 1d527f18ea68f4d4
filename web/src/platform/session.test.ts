// @vitest-environment happy-dom
// Emptying the storages: the end of a session keeps the page's cookies and the file manager's
// view preferences; a failed sign-in's emptying keeps the cookies alone.
import { afterEach, beforeEach, expect, test } from 'vitest';
import { COOKIE_JAR_KEY } from './local-cookies';
import { VIEW_PREFERENCE_KEYS, clearLocalStorage, clearStoredState } from './session';

const STORED: [string, string][] = [
  [COOKIE_JAR_KEY, '[]'],
  ['user_id', 'u1'],
  ['user_email', 'ada@example.test'],
  ['theme', 'qvn-light'],
  ['qvn_view_mode', 'list'],
  ['qvn_sort_by', 'name'],
  ['qvn_sort_dir', 'asc'],
  ['qvn_group_folders_first', 'false'],
];

beforeEach(() => {
  for (const [key, value] of STORED) localStorage.setItem(key, value);
  sessionStorage.setItem('temp_auth_key', 'ab'.repeat(32));
});
afterEach(() => {
  localStorage.clear();
  sessionStorage.clear();
});

const left = () =>
  Object.fromEntries(Object.keys(localStorage).map((key) => [key, localStorage.getItem(key)]));

test.each([
  ['the end of a session', clearStoredState, [COOKIE_JAR_KEY, ...VIEW_PREFERENCE_KEYS], 0],
  ['a failed sign-in', clearLocalStorage, [COOKIE_JAR_KEY], 1],
])('%s keeps %j', (_what, clear, kept, sessionKeys) => {
  clear();
  expect(left()).toEqual(Object.fromEntries(STORED.filter(([key]) => kept.includes(key))));
  expect(Object.keys(sessionStorage)).toHaveLength(sessionKeys);
});
