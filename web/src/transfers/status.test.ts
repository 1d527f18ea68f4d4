// The signals the file manager renders for the transfers: the buttons' showing and hiding, and
// the hint that hands the extension back to the add-new button.
import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import {
  addNewExtended,
  downloadButton,
  hintTransfer,
  settleTransfer,
  uploadButton,
} from './status';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const look = (button: typeof uploadButton) => [button.shown(), button.laidOut(), button.extended()];

test('a hidden button loses "show" at once and leaves the layout after its delay, unless shown again', () => {
  uploadButton.show();
  uploadButton.hide(100);
  expect([uploadButton.shown(), uploadButton.laidOut()]).toEqual([false, true]);
  vi.advanceTimersByTime(100);
  expect(uploadButton.laidOut()).toBe(false);
  uploadButton.hide(100);
  uploadButton.show();
  vi.advanceTimersByTime(100);
  expect([uploadButton.shown(), uploadButton.laidOut()]).toEqual([true, true]);
});

test('the hint extends the starting transfer for 3 s, then the add-new button again', () => {
  hintTransfer('upload');
  hintTransfer('download');
  expect([look(uploadButton), look(downloadButton), addNewExtended()]).toEqual([
    [true, true, false],
    [true, true, true],
    false,
  ]);
  vi.advanceTimersByTime(3000);
  expect([downloadButton.extended(), addNewExtended()]).toEqual([false, true]);
});

test('a batch that ends folds its button before the hint is over and extends add-new', () => {
  hintTransfer('upload');
  settleTransfer('upload');
  expect([uploadButton.extended(), addNewExtended()]).toEqual([false, true]);
});
