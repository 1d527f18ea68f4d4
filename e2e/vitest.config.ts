import { defineConfig } from 'vitest/config';

// Every test opens real windows under the virtual display; one file at a time keeps the
// machine's load, and so the timings, predictable.
export default defineConfig({
  test: {
    include: ['**/*.test.ts'],
    exclude: ['node_modules/**'],
    testTimeout: 120_000,
    hookTimeout: 120_000,
    fileParallelism: false,
  },
});
