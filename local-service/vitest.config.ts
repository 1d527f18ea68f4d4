import { defineConfig } from 'vitest/config';

// Each test file starts its own service on ephemeral loopback ports, so files may run in parallel.
export default defineConfig({
  test: {
    include: ['test/**/*.test.ts'],
    // The limits only catch a hang: on a machine busy with other work, starting and resetting the
    // service takes many times an idle run.
    testTimeout: 300_000,
    hookTimeout: 300_000,
  },
});
