// Hands the backup loop to the top bar and the settings panel to the account dialog. The loop's
// module is loaded only inside the shell, when the top bar starts it, and the panel's when the
// dialog is first rendered, so neither weighs on the start of the page.
import { lazy } from 'solid-js';
import { isNativeShell } from '../platform/platform';
import { contributeAccountDialogRow, registerTopBarActivities } from '../ui/slots';

contributeAccountDialogRow(
  'backup-settings',
  lazy(() => import('./BackupSettingsPanel')),
);

registerTopBarActivities({
  startBackupLoop: () => {
    if (!isNativeShell()) return () => {};
    let stop: (() => void) | null = null;
    let stopped = false;
    void import('./backup-loop').then(
      (loop) => {
        if (!stopped) stop = loop.startBackupLoop();
      },
      (error: unknown) => console.error('backup loop failed to start:', error),
    );
    return () => {
      stopped = true;
      stop?.();
    };
  },
});
