import { describe, expect, test } from 'vitest';
import { formatBytes } from './format-bytes';

describe('formatBytes', () => {
  test.each([
    [0, undefined, '0 Bytes'],
    [1, undefined, '1 Bytes'],
    [1023, undefined, '1023 Bytes'],
    [1024, undefined, '1 KB'],
    [1536, undefined, '1.5 KB'],
    [1048576, undefined, '1 MB'],
    [1073741824, undefined, '1 GB'],
    [1000, 0, '1000 Bytes'],
    [1234567, 1, '1.2 MB'],
    [1234567, 3, '1.177 MB'],
    [1536, -2, '2 KB'],
    [1536, 1.7, '1.5 KB'],
    [1024 ** 8, undefined, '1 YB'],
    // Beyond the last unit the count stays in YB instead of losing its unit.
    [1024 ** 9, undefined, '1024 YB'],
    [Number.MAX_VALUE, 0, `${Math.round(Number.MAX_VALUE / 1024 ** 8)} YB`],
    // Below one byte the unit index would be negative.
    [0.5, undefined, '0.5 Bytes'],
    [0.001, undefined, '0 Bytes'],
    [-1536, undefined, '-1.5 KB'],
    [-1, undefined, '-1 Bytes'],
    [-0.001, undefined, '0 Bytes'],
    [NaN, undefined, '0 Bytes'],
    [Infinity, undefined, '0 Bytes'],
    [-Infinity, undefined, '0 Bytes'],
    [undefined as unknown as number, undefined, '0 Bytes'],
    ['2048' as unknown as number, undefined, '0 Bytes'],
  ])('%s with %s decimals gives %s', (bytes, decimals, expected) => {
    expect(formatBytes(bytes, decimals)).toBe(expected);
  });

  test('never shows NaN or undefined', () => {
    for (const value of [0, -0, 1e-300, 5e-324, 1e308, -1e308, NaN, 0.999]) {
      expect(formatBytes(value)).not.toMatch(/NaN|undefined/);
    }
  });
});
