// Hands the offline copy to the vault's fetch as what it serves when the service gives no answer
// at all; the copies stand above the vault, so the vault is handed the reader rather than
// importing it.
import { setUnreachableFallback } from '../vault/fetch';
import { offlineCopyOf } from './fallback';

setUnreachableFallback(offlineCopyOf);
