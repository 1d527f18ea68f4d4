// The code dialog's rules: the resend countdown text and which codes are sent.

export const OTP_RESEND_SECONDS = 120;

/** "Resend in 1:59": whole minutes, then the seconds as two digits. */
export function resendCountdownText(seconds: number): string {
  const whole = Math.max(0, Math.floor(seconds));
  return `Resend in ${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`;
}

export function isSixDigitCode(code: string): boolean {
  return /^[0-9]{6}$/.test(code);
}

/** Lets a code through once: the same wrong code is never sent twice in a row. */
export class CodeSubmitGate {
  private last = '';

  /** The trimmed code when it should be sent now, else null. */
  take(code: string): string | null {
    const trimmed = code.trim();
    if (!isSixDigitCode(trimmed) || trimmed === this.last) return null;
    this.last = trimmed;
    return trimmed;
  }

  /** After a resend (or a new opening) the same code may be sent again. */
  reset(): void {
    this.last = '';
  }
}
