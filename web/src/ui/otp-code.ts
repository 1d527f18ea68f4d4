// The rules of the six-box code input `OtpInput`, apart from its rendering: the boxes of a value,
// the code of the boxes, filling from a paste or an auto-fill, and the "once per distinct
// complete code" tracking of completions.

export const OTP_LENGTH = 6;

export function digitsOf(text: unknown): string {
  return String(text ?? '').replace(/\D/g, '');
}

/** Six box values from a value text: its digits, at most six, one per box from the left. */
export function boxesOf(value: unknown): string[] {
  const digits = digitsOf(value).slice(0, OTP_LENGTH);
  return Array.from({ length: OTP_LENGTH }, (_, i) => digits[i] ?? '');
}

/** The code of the boxes: empty boxes contribute nothing, so a gap closes up. */
export function codeOf(boxes: readonly string[]): string {
  return boxes.join('');
}

/**
 * Fills boxes `from` onwards with up to six digits (never past the last box). Answers the new
 * boxes and the index of the box after the last filled one (6 when the last box was filled).
 */
export function fillFrom(
  boxes: readonly string[],
  from: number,
  digits: string,
): { boxes: string[]; next: number } {
  const out = [...boxes];
  const taken = digits.slice(0, OTP_LENGTH).slice(0, Math.max(0, OTP_LENGTH - from));
  for (let i = 0; i < taken.length; i++) out[from + i] = taken[i]!;
  return { boxes: out, next: from + taken.length };
}

/**
 * Tells completions once per distinct complete code: `emit` answers the code to complete with,
 * or null; a shorter code (or a value reset to fewer than six characters) forgets the last one.
 */
export class CompletionTracker {
  private last: string | null = null;

  emit(code: string): string | null {
    if (code.length !== OTP_LENGTH || !/^\d+$/.test(code)) {
      this.last = null;
      return null;
    }
    if (code === this.last) return null;
    this.last = code;
    return code;
  }

  valueChanged(value: unknown): void {
    if (String(value ?? '').length < OTP_LENGTH) this.last = null;
  }
}
