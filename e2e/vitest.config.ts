import { defineConfig } from 'vitest/config';

// Every test opens real windows under the virtual display; one file at a time keeps the
// machine's load, and so the timings, predictable.
export default defineConfig({
  test: {
    include: ['**/*.test.ts'],
    exclude: ['node_modules/**'],
    // The limits only catch a hang; a wait inside a test names what it waited for long before.
    testTimeout: 300_000,
    hookTimeout: 300_000,
    fileParallelism: false,
  },
});
