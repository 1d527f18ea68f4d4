import { describe, expect, test } from 'vitest';
import { canSubmitDeletion } from './account-data';

describe('the deletion form', () => {
  test.each([
    ['DELETE MY ACCOUNT', 'password', false, true],
    ['  DELETE MY ACCOUNT \t', 'password', false, true],
    ['delete my account', 'password', false, false],
    ['Delete My Account', 'password', false, false],
    ['DELETE ACCOUNT', 'password', false, false],
    ['DELETE  MY ACCOUNT', 'password', false, false],
    ['DELETE MY ACCOUNT', 'passwor', false, false],
    ['DELETE MY ACCOUNT', '        ', false, true],
    ['DELETE MY ACCOUNT', 'password', true, false],
    ['', '', false, false],
  ])('phrase %j, password %j, busy %s: %s', (phrase, password, busy, expected) => {
    expect(canSubmitDeletion(phrase, password, busy)).toBe(expected);
  });
});
