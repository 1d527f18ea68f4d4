// Handing the recovery key to the user: a small text file, or the clipboard, which is emptied
// again after a minute unless the user has put something else there meanwhile.

export const RECOVERY_KEY_FILE_NAME = 'quorvane-recovery-key.txt';
export const CLIPBOARD_CLEAR_MS = 60000;

export function recoveryKeyFileText(email: string, recoveryKey: string): string {
  return `Quorvane recovery key\nemail: ${email}\n\n${recoveryKey}\n`;
}

export function downloadRecoveryKey(email: string, recoveryKey: string): void {
  const url = URL.createObjectURL(
    new Blob([recoveryKeyFileText(email, recoveryKey)], { type: 'text/plain' }),
  );
  try {
    const link = document.createElement('a');
    link.href = url;
    link.download = RECOVERY_KEY_FILE_NAME;
    document.body.append(link);
    link.click();
    link.remove();
  } finally {
    URL.revokeObjectURL(url);
  }
}

/** False when the web view offers no clipboard writing (then nothing happens). */
export async function copyRecoveryKey(
  recoveryKey: string,
  clipboard: Clipboard | undefined = globalThis.navigator?.clipboard,
  schedule: (work: () => void, ms: number) => unknown = setTimeout,
): Promise<boolean> {
  if (!clipboard?.writeText) return false;
  await clipboard.writeText(recoveryKey);
  schedule(() => {
    void (async () => {
      try {
        if ((await clipboard.readText()) === recoveryKey) await clipboard.writeText('');
      } catch {
        // a clipboard that cannot be read or written is left as it is
      }
    })();
  }, CLIPBOARD_CLEAR_MS);
  return true;
}
