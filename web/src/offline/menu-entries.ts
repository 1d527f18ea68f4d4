// The item menu's two offline entries. They exist only inside the native shell and only for a
// file outside the bin; they show whether or not a copy exists.
import { isNativeShell } from '../platform/platform';
import type { FileRecord } from '../crypto/chat-db-types';
import { isInBin } from '../vault/records';
import { keepOffline, removeOfflineCopy } from './actions';
import type { TranslateOr } from '../lang/translate';

export interface OfflineEntry {
  label: string;
  icon: string;
  run: () => void;
}

export function offlineEntries(record: FileRecord, tr: TranslateOr): OfflineEntry[] {
  if (!isNativeShell() || record.IsFolder || isInBin(record)) return [];
  return [
    {
      label: tr('action_pin_offline', 'Keep offline'),
      icon: 'cloud_download',
      run: () => void keepOffline(record, tr),
    },
    {
      label: tr('action_unpin_offline', 'Remove offline copy'),
      icon: 'cloud_off',
      run: () => void removeOfflineCopy(record, tr),
    },
  ];
}
