// Entries whose feature has not landed in this build say so instead of failing silently.
import { displayMessage } from '../shell/toast';

export const NOT_AVAILABLE = {
  ai: 'The AI assistant is not available yet.',
} as const;

export function notAvailable(what: keyof typeof NOT_AVAILABLE): void {
  displayMessage(NOT_AVAILABLE[what]);
}
