// The web application's shared dialog and toast modules bundled into one script that an
// end-to-end test can run inside the real page (Chromium or the shell's web view). They are plain
// document code, so this second copy behaves exactly as the application's own, on the
// application's style sheet. The script defines `window.qvnWidgets`.
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { build } from 'rolldown';

const uiSource = resolve(import.meta.dirname, '../../web/src/ui');

let cached: string | null = null;

export async function widgetBundle(): Promise<string> {
  if (cached) return cached;
  const dir = mkdtempSync(join(tmpdir(), 'qvn-widgets-'));
  try {
    const entry = join(dir, 'entry.ts');
    writeFileSync(
      entry,
      [
        `export { openDialog, createDialogButton, closeAllDialogs } from ${JSON.stringify(join(uiSource, 'open-dialog.ts'))};`,
        `export { confirmDialog, promptDialog } from ${JSON.stringify(join(uiSource, 'dialogs.ts'))};`,
        `export { displayMessage, showActionToast } from ${JSON.stringify(join(uiSource, 'toast.ts'))};`,
        `export { enableDialogCompat } from ${JSON.stringify(join(uiSource, 'dialog-compat.ts'))};`,
      ].join('\n'),
    );
    const result = await build({
      input: entry,
      write: false,
      output: { format: 'iife', name: 'qvnWidgetsBundle' },
    });
    const code = result.output[0].code;
    cached = `${code}\nwindow.qvnWidgets = qvnWidgetsBundle;`;
    return cached;
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

let cachedSave: string | null = null;

/**
 * `saveToDevice` and `fetchAndSave` as a script defining `window.qvnSave`. The platform bridge is
 * not bundled again: the script uses the application's own module, which the caller imports
 * first as `window.qvnAppPlatform` (the "platform" chunk of the build).
 */
export async function saveBundle(): Promise<string> {
  if (cachedSave) return cachedSave;
  const isPlatform = (id: string) => /platform\/platform(\.ts)?$/.test(id);
  const result = await build({
    input: join(uiSource, 'save-to-device.ts'),
    write: false,
    external: isPlatform,
    output: {
      format: 'iife',
      name: 'qvnSaveBundle',
      globals: (id: string) => (isPlatform(id) ? 'qvnAppPlatform' : id),
    },
  });
  cachedSave = `${result.output[0].code}\nwindow.qvnSave = qvnSaveBundle;`;
  return cachedSave;
}

let cachedCaptcha: string | null = null;

/** The captcha field's module (plain document code) as a script defining `window.qvnCaptcha`. */
export async function captchaBundle(): Promise<string> {
  if (cachedCaptcha) return cachedCaptcha;
  const result = await build({
    input: resolve(import.meta.dirname, '../../web/src/ui/turnstile.ts'),
    write: false,
    output: { format: 'iife', name: 'qvnCaptchaBundle' },
  });
  cachedCaptcha = `${result.output[0].code}\nwindow.qvnCaptcha = qvnCaptchaBundle;`;
  return cachedCaptcha;
}
