// Hands the backup loop to the top bar. The loop's module is loaded only inside the shell, when
// the top bar starts it, so pages outside the shell never fetch it.
import { isNativeShell } from '../platform/platform';
import { registerTopBarActivities } from '../shell/top-bar-activities';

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
