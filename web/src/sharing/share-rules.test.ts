// The share link, the expiry choices as the request's expires_at, the public page's texts for
// the server's refusals, and the name a received file is offered under.
import { describe, expect, test } from 'vitest';
import {
  DEFAULT_SHARE_EXPIRY,
  PUBLIC_WEB_ORIGIN,
  SHARE_EXPIRY_OPTIONS,
  SHARE_TEXTS,
  expiresAtFor,
  failureText,
  saveNameOf,
  shareDate,
  shareLink,
  shareLoadFailureText,
} from './share-rules';

describe('the share link', () => {
  test('is the public web origin of the build settings, /s/ and the share id, with nothing after it', () => {
    expect(PUBLIC_WEB_ORIGIN).toBe('http://127.0.0.1:47801');
    expect(shareLink('abc123')).toBe('http://127.0.0.1:47801/s/abc123');
    expect(shareLink('abc123', 'https://quorvane.example')).toBe(
      'https://quorvane.example/s/abc123',
    );
  });

  test('never the page origin of the shell', () => {
    expect(shareLink('abc123')).not.toContain('quorvane://');
  });
});

describe('expiry', () => {
  test('the four choices in order, 30 days by default', () => {
    expect(SHARE_EXPIRY_OPTIONS.map((o) => [o.label, o.seconds])).toEqual([
      ['7 days', 604800],
      ['30 days', 2592000],
      ['90 days', 7776000],
      ['1 year', 31449600],
    ]);
    expect(DEFAULT_SHARE_EXPIRY).toBe(2592000);
  });

  test.each([
    [2592000, 1_700_000_000_999, 1_702_592_000],
    [31449600, 1_700_000_000_000, 1_731_449_600],
    [604800, 1_700_000_000_500, 1_700_604_800],
  ])(
    '%i seconds at %i ms request expires_at %i (whole seconds, rounded down)',
    (seconds, now, expected) => {
      expect(expiresAtFor(seconds, now)).toBe(expected);
    },
  );
});

describe('the public page for a refused share', () => {
  test.each([
    [
      404,
      '{"error":"Share not found"}',
      'Share not found — it may have been revoked or the link may be wrong.',
    ],
    [
      403,
      '{"error":{"code":"share_revoked"}}',
      'This link is private to a specific Quorvane user — sign in with that account to open it.',
    ],
    [
      410,
      '{"error":{"code":"share_expired","message":"This share has expired."}}',
      'This share is no longer available (expired or revoked by the sender).',
    ],
    [
      410,
      '{"error":{"code":"share_revoked","message":"x"}}',
      'This share is no longer available (expired or revoked by the sender).',
    ],
    [500, 'share_expired', 'This share is no longer available (expired or revoked by the sender).'],
    [500, '', 'Could not load this share. Try again in a moment.'],
    [410, '{"error":"gone"}', 'Could not load this share. Try again in a moment.'],
  ])('%i %s', (status, body, text) => {
    expect(shareLoadFailureText(status, body)).toBe(text);
  });
});

describe('the name of a received file', () => {
  test.each([
    ['report.pdf', 'report.pdf'],
    ['../../.bashrc', '.bashrc'],
    ['/etc/passwd', 'passwd'],
    ['C:\\Users\\me\\evil.exe', 'evil.exe'],
    ['folder/', 'shared-file'],
    ['..', 'shared-file'],
    ['  \u0000\u001bname\u007f.txt ', 'name.txt'],
    // Bidirectional controls would make the name show another extension than it has.
    ['invoice\u202etxt.exe', 'invoicetxt.exe'],
    [
      '\u202aa\u202bb\u202cc\u202dd\u2066e\u2067f\u2068g\u2069h\u200ei\u200fj\u061ck.pdf',
      'abcdefghijk.pdf',
    ],
    ['\u202e', 'shared-file'],
    [
      'r\u00e9sum\u00e9 \u05e9\u05dc\u05d5\u05dd.txt',
      'r\u00e9sum\u00e9 \u05e9\u05dc\u05d5\u05dd.txt',
    ],
    ['', 'shared-file'],
    [null, 'shared-file'],
  ])('%j is offered as %j', (given, name) => {
    expect(saveNameOf(given)).toBe(name);
  });
});

test('dates: Unix seconds and date texts alike, nothing when absent', () => {
  const text = shareDate(1_700_000_000);
  expect(text).toBe(
    new Date(1_700_000_000_000).toLocaleDateString(undefined, {
      year: 'numeric',
      month: 'short',
      day: 'numeric',
    }),
  );
  expect(shareDate('2023-11-14T22:13:20.000Z')).toBe(text);
  expect([shareDate(undefined), shareDate(''), shareDate('not a date')]).toEqual(['', '', '']);
});

describe('failureText', () => {
  test.each([
    ['an error with its text', new Error('lookup 500'), 'lookup 500'],
    ['an error without text', new Error(''), SHARE_TEXTS.failed],
    ['a crypto refusal without text', new DOMException('', 'OperationError'), SHARE_TEXTS.failed],
    ['an object with a message', { name: 'NotAllowedError', message: 'No key.' }, 'No key.'],
    ['an object without one', { name: 'NotAllowedError' }, SHARE_TEXTS.failed],
    ['a text', 'S3 403', 'S3 403'],
    ['an empty text', '', SHARE_TEXTS.failed],
    ['nothing', undefined, SHARE_TEXTS.failed],
  ])('%s', (_what, error, text) => {
    expect(failureText(error)).toBe(text);
  });
});
