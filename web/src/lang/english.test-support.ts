// The translator of the file manager's tests: the text the English dictionaries hold for a key,
// looked up as the dashboard page does (its own set first, then the global one). A key that no
// English dictionary holds fails the test instead of showing its code fallback, so a screen can
// no longer carry a text that the user never sees.
import dashboard from './dashboard/en.json';
import global from './global/en.json';

const sets: Record<string, unknown>[] = [dashboard, global];

export function englishText(key: string, fallback: string): string {
  for (const set of sets) {
    const value = set[key];
    if (typeof value === 'string' && value !== '') return value;
  }
  throw new Error(`no English text for "${key}" (its fallback: "${fallback}")`);
}
