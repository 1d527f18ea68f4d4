import tailwindcss from '@tailwindcss/vite';
import type { Plugin } from 'vite';
import solid from 'vite-plugin-solid';
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vitest/config';
import { readBuildSettings } from './build-settings.ts';
import { buildSizeReport } from './scripts/build-size-report.ts';

const settings = readBuildSettings();

// Host values appear in the HTML pages as %QVN_NAME% and in the modules as __QVN_NAME__.
function buildSettingsHtml(): Plugin {
  const values: Record<string, string> = {
    QVN_WEB_ORIGIN: settings.webOrigin,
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
    __QVN_GOOGLE_CLIENT_ID__: JSON.stringify(settings.googleClientId ?? ''),
    __QVN_PLAY_STORE_URL__: JSON.stringify(settings.playStoreUrl ?? ''),
    __QVN_GOOGLE_ACCOUNTS_ORIGIN__: JSON.stringify(settings.googleAccountsOrigin),
    __QVN_CHAT_RELAYS__: JSON.stringify(settings.relays),
    __QVN_BLOB_SERVERS__: JSON.stringify(settings.blobServers ?? []),
  },
  plugins: [buildSettingsHtml(), solid(), tailwindcss(), buildSizeReport()],
  // Every script and style tag of the pages carries the placeholder that the shell's page server
  // replaces with the answer's nonce (the scripts are admitted by their hashes as well).
  html: { cspNonce: '__QVN_SCRIPT_NONCE__' },
  // Dictionaries become JSON.parse calls: smaller and faster to start than object literals.
  json: { stringify: true },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    // The shell serves every file from the executable; an inlined asset would only bloat pages.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    rolldownOptions: {
      // The error page is an entry of its own so that its host values come from the profile.
      // The platform bridge and its native command call, the API client, the crypto, key-vault
      // and local-database modules, the vault's fetch module and the backup loop are entries too:
      // their chunks keep every export under its own name, so diagnostics and
      // the end-to-end harnesses can import them by URL and reach the very module instances the
      // application uses.
      input: {
        index: 'index.html',
        error: '500.html',
        platform: 'src/platform/platform.ts',
        client: 'src/platform/client.ts',
        crypto: 'src/crypto/crypto.ts',
        'key-vault': 'src/crypto/key-vault.ts',
        'chat-db': 'src/crypto/chat-db.ts',
        download: 'src/vault/fetch.ts',
        'native-invoke': 'src/platform/native-invoke.ts',
        'backup-loop': 'src/backup/backup-loop.ts',
      },
      preserveEntrySignatures: 'exports-only',
    },
  },
  server: { port: 4173, strictPort: true, host: '127.0.0.1' },
  test: {
    environment: 'node',
    // The chat's tests run the stand-in's relay in Node: its WebSocket library must be the Node
    // build, which the browser conditions of the page's build would not pick.
    alias: { ws: fileURLToPath(new URL('./node_modules/ws/wrapper.mjs', import.meta.url)) },
    include: ['src/**/*.test.ts', 'src/**/*.test.tsx'],
    // A limit only catches a hang: on a machine shared by many builds an honest test of the page
    // (a dictionary loaded, a DOCX written) can take several seconds.
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
