// The screens of the file manager, the transfers, the viewers, the offline copies and the backup
// panel give each dictionary key an English fallback beside it. The user sees the dictionary, so
// every such fallback must be the English dictionary's text of its key, word for word.
import { describe, expect, test } from 'vitest';
import { englishText } from './english.test-support';

const SOURCES = import.meta.glob<string>(
  [
    '../files/*.{ts,tsx}',
    '../vault/*.{ts,tsx}',
    '../ui/*.{ts,tsx}',
    '../transfers/*.{ts,tsx}',
    '../viewers/*.{ts,tsx}',
    '../offline/*.{ts,tsx}',
    '../backup/*.{ts,tsx}',
    '!**/*.test.{ts,tsx}',
    '!**/*.test-support.ts',
    // The account dialogs the file manager hosts carry the account texts, not the file manager's.
    '!../files/AccountDialogs.tsx',
  ],
  { query: '?raw', import: 'default', eager: true },
);

// tr('key', 'fallback'), t("key", "fallback") and the like, over line breaks.
const CALL = /\b(?:tr|t)\(\s*'([a-z0-9_]+)',\s*(['"])((?:\\.|(?!\2).)*)\2\s*[,)]/gs;

const unescape = (text: string) => text.replace(/\\(.)/g, '$1');

function fallbacks(): [string, string, string][] {
  const out: [string, string, string][] = [];
  for (const [path, source] of Object.entries(SOURCES)) {
    for (const match of source.matchAll(CALL))
      out.push([path.replace('../', ''), match[1]!, unescape(match[3]!)]);
  }
  return out;
}

describe('the screens speak the dictionary', () => {
  const found = fallbacks();

  test('the sources were read', () => {
    expect(found.length).toBeGreaterThan(100);
  });

  test.each(found)('%s: %s', (_file, key, fallback) => {
    expect(englishText(key, fallback)).toBe(fallback);
  });
});
