// The password rules of every form that sets a password, checked in a fixed order so the user
// always sees the first rule that fails. Length is counted in UTF-16 code units.

export interface PasswordCheck {
  valid: boolean;
  message?: string;
}

const RULES: ReadonlyArray<[test: (password: string) => boolean, message: string]> = [
  [(p) => p.length >= 8, 'Password must be at least 8 characters long.'],
  [(p) => p.length <= 40, "Password can't be longer than 40 characters."],
  [(p) => /[a-z]/.test(p), 'Password must contain at least one lowercase letter.'],
  [(p) => /[A-Z]/.test(p), 'Password must contain at least one uppercase letter.'],
  [(p) => /[0-9]/.test(p), 'Password must contain at least one number.'],
];

export function validatePassword(password: string): PasswordCheck {
  for (const [test, message] of RULES) if (!test(password)) return { valid: false, message };
  return { valid: true };
}
