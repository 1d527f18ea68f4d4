// @vitest-environment happy-dom
// The bound past which a file is offered for download rather than opened in memory.
import { describe, expect, it, vi } from 'vitest';
import { fileRecord } from '../vault/test-records';

const toasts: { text: string; button: string; run: () => void }[] = [];
vi.mock('../ui/toast', () => ({
  showActionToast: (text: string, button: string, run: () => void) =>
    toasts.push({ text, button, run }),
}));
const { openUnlessTooLarge, tooLargeToOpen, TOO_LARGE_TO_OPEN, VIEWER_MAX_BYTES } =
  await import('./open-limit');

const SEALED_CHUNK = 10485788;

describe('the open bound', () => {
  it('is the build setting, 512 MiB in the local profile', () => {
    expect(VIEWER_MAX_BYTES).toBe(512 * 1024 * 1024);
  });

  // The listing gives sealed sizes; the bound is on the plain size (28 bytes per sealed chunk).
  it.each([
    [10485760 + 28, 10485760, false],
    [10485760 + 28, 10485759, true],
    [2 * SEALED_CHUNK, 2 * 10485760, false],
    [2 * SEALED_CHUNK + 29, 2 * 10485760, true],
    [28, 0, false],
    [0, 0, false],
  ])('a sealed size of %i against %i: too large %s', (sealed, limit, expected) => {
    expect(tooLargeToOpen(fileRecord({ FileSize: sealed }), limit)).toBe(expected);
  });

  it('opens a file within the bound and offers the download of one past it', () => {
    const open = vi.fn();
    const download = vi.fn();
    const small = fileRecord({ FileSize: 1000 });
    const large = fileRecord({ FileSize: 3 * SEALED_CHUNK });
    openUnlessTooLarge(small, open, download, 2 * 10485760);
    openUnlessTooLarge(large, open, download, 2 * 10485760);
    expect(open.mock.calls).toEqual([[small]]);
    expect(toasts.map((t) => [t.text, t.button])).toEqual([[TOO_LARGE_TO_OPEN, 'Download']]);
    toasts[0]!.run();
    expect(download.mock.calls).toEqual([[large]]);
  });
});
