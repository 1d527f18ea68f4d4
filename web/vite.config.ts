import type { Plugin } from 'vite';
import { defineConfig } from 'vitest/config';
import { readBuildSettings } from './build-settings.ts';

const settings = readBuildSettings();

// Host values appear in the HTML pages as %QVN_NAME% and in the modules as __QVN_NAME__.
function buildSettingsHtml(): Plugin {
  const values: Record<string, string> = {
    QVN_WEB_ORIGIN: settings.webOrigin,
    QVN_GOOGLE_ACCOUNTS_ORIGIN: settings.googleAccountsOrigin,
  };
  return {
    name: 'qvn-build-settings-html',
    transformIndexHtml: {
      // Before Vite reads the pages, so the filled-in addresses are what it sees.
      order: 'pre',
      handler: (html) => html.replace(/%(QVN_[A-Z_]+)%/g, (m, name: string) => values[name] ?? m),
    },
  };
}

export default defineConfig({
  define: {
    __QVN_WEB_ORIGIN__: JSON.stringify(settings.webOrigin),
    __QVN_SUPPORT_EMAIL__: JSON.stringify(settings.supportEmail),
  },
  plugins: [buildSettingsHtml()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    // The shell serves every file from the executable; an inlined asset would only bloat pages.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    rollupOptions: {
      // The error page is an entry of its own so that its host values come from the profile.
      input: { index: 'index.html', error: '500.html' },
    },
  },
  server: { port: 4173, strictPort: true, host: '127.0.0.1' },
  test: { environment: 'node', include: ['src/**/*.test.ts'] },
});
