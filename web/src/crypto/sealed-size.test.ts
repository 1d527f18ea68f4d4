// The plain size of a sealed file, as the screens show it: the inverse of the sealed size for
// every plain size, across chunk boundaries.
import { describe, expect, test } from 'vitest';
import { CHUNK_SIZE, plainSize, sealedSize, SEALED_CHUNK_SIZE } from './sealed';

describe('the plain size of a sealed file', () => {
  test.each([
    // sealed size as stored, plain size shown
    [28, 0],
    [34, 6],
    [SEALED_CHUNK_SIZE, CHUNK_SIZE],
    [SEALED_CHUNK_SIZE + 29, CHUNK_SIZE + 1],
    [2 * SEALED_CHUNK_SIZE, 2 * CHUNK_SIZE],
    [2 * SEALED_CHUNK_SIZE + 28 + 100, 2 * CHUNK_SIZE + 100],
    // Nothing stored, or a figure no sealed file can have, shows no bytes rather than a negative.
    [0, 0],
    [-5, 0],
    [12, 0],
    [Number.NaN, 0],
  ])('%i sealed bytes are %i plain ones', (sealed, plain) => {
    expect(plainSize(sealed)).toBe(plain);
  });

  test('undoes the sealed size for sizes around every boundary of the first chunks', () => {
    for (const base of [0, CHUNK_SIZE, 2 * CHUNK_SIZE, 5 * CHUNK_SIZE]) {
      for (const delta of [-2, -1, 0, 1, 2, 1000]) {
        const size = Math.max(0, base + delta);
        expect(plainSize(sealedSize(size)), String(size)).toBe(size);
      }
    }
  });
});
