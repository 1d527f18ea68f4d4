// The pure rules of the account pages: password rules, the code dialog's rules, the recovery
// key's file and clipboard.
import { describe, expect, test, vi } from 'vitest';
import { CodeSubmitGate, resendCountdownText } from './otp-rules';
import { copyRecoveryKey, recoveryKeyFileText } from './recovery-key-file';
import { validatePassword } from './validate-password';

describe('validatePassword', () => {
  test.each([
    ['Abcdefg1x', undefined],
    ['abcdefgh', 'Password must contain at least one uppercase letter.'],
    ['Abc1', 'Password must be at least 8 characters long.'],
    ['aB1', 'Password must be at least 8 characters long.'],
    [`Aa1${'x'.repeat(38)}`, "Password can't be longer than 40 characters."],
    ['A'.repeat(41), "Password can't be longer than 40 characters."],
    ['ABCDEFG1', 'Password must contain at least one lowercase letter.'],
    ['Abcdefgh', 'Password must contain at least one number.'],
    // Only ASCII letters count for the letter rules.
    ['ÄÖÜäöü12', 'Password must contain at least one lowercase letter.'],
    ['äbcdefG1', undefined],
    // Length in UTF-16 code units: four emoji are eight units.
    ['😀😀😀😀', 'Password must contain at least one lowercase letter.'],
    [`Aa1${'😀'.repeat(19)}`, "Password can't be longer than 40 characters."],
  ])('%j', (password, message) => {
    expect(validatePassword(password)).toEqual(
      message ? { valid: false, message } : { valid: true },
    );
  });
});

describe('code dialog rules', () => {
  test.each([
    [120, 'Resend in 2:00'],
    [119, 'Resend in 1:59'],
    [300, 'Resend in 5:00'],
    [61, 'Resend in 1:01'],
    [9, 'Resend in 0:09'],
    [0, 'Resend in 0:00'],
  ])('%i seconds read "%s"', (seconds, text) => {
    expect(resendCountdownText(seconds)).toBe(text);
  });

  test('a code is sent when it is six digits and not the one sent last', () => {
    const gate = new CodeSubmitGate();
    expect(gate.take('12345')).toBeNull();
    expect(gate.take('12a456')).toBeNull();
    expect(gate.take('1234567')).toBeNull();
    expect(gate.take(' 123456 ')).toBe('123456');
    expect(gate.take('123456')).toBeNull();
    expect(gate.take('654321')).toBe('654321');
    expect(gate.take('123456')).toBe('123456');
    gate.reset();
    expect(gate.take('123456')).toBe('123456');
  });
});

describe('the recovery key', () => {
  test('the file holds exactly four lines and a final line break', () => {
    expect(recoveryKeyFileText('Ann@example.com', 'ab'.repeat(32))).toBe(
      `Quorvane recovery key\nemail: Ann@example.com\n\n${'ab'.repeat(32)}\n`,
    );
  });

  function fakeClipboard() {
    let text = '';
    return {
      readText: vi.fn(async () => text),
      writeText: vi.fn(async (value: string) => {
        text = value;
      }),
      get text() {
        return text;
      },
      set text(value: string) {
        text = value;
      },
    };
  }

  test.each([
    ['still holds the key: emptied', false, ''],
    ['was overwritten by the user: left alone', true, 'something else'],
  ])('a clipboard that %s', async (_, overwrite, expected) => {
    const clipboard = fakeClipboard();
    let later: (() => void) | undefined;
    const copied = await copyRecoveryKey(
      'k'.repeat(64),
      clipboard as unknown as Clipboard,
      (work, ms) => {
        expect(ms).toBe(60000);
        later = work;
      },
    );
    expect(copied).toBe(true);
    expect(clipboard.text).toBe('k'.repeat(64));
    if (overwrite) clipboard.text = 'something else';
    later!();
    await vi.waitFor(() => expect(clipboard.readText).toHaveBeenCalled());
    await new Promise((r) => setTimeout(r, 0));
    expect(clipboard.text).toBe(expected);
  });

  test('without a clipboard nothing happens', async () => {
    expect(await copyRecoveryKey('k', undefined)).toBe(false);
  });
});
