import { defineConfig } from 'vitest/config';

// Each test file starts its own service on ephemeral loopback ports, so files may run in parallel.
export default defineConfig({
  test: {
    include: ['test/**/*.test.ts'],
    testTimeout: 30_000,
  },
});
