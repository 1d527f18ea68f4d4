// @vitest-environment happy-dom
// A viewer dialog opened again and again: each opening leaves nothing behind when it ends, also
// when the dialog is opened again before the engine's close event of the last one has come.
import { beforeEach, describe, expect, test } from 'vitest';
import { enableDialogCompat } from '../ui/dialog-compat';
import { openViewer } from './viewer-frame';

/** A viewer dialog whose close event comes as a task of its own, after the close, as in a browser. */
function viewerDialog(): HTMLDialogElement {
  document.body.innerHTML = '<dialog id="viewer"><div class="modal-box"></div></dialog>';
  const dialog = document.getElementById('viewer') as HTMLDialogElement;
  dialog.showModal = () => dialog.setAttribute('open', '');
  dialog.close = () => {
    dialog.removeAttribute('open');
    setTimeout(() => dialog.dispatchEvent(new Event('close')));
  };
  enableDialogCompat(dialog);
  return dialog;
}

const blocks = () => document.querySelectorAll('#viewer .viewer-dynamic-content').length;
const nextTask = () => new Promise((resolve) => setTimeout(resolve));

describe('openings of a viewer dialog', () => {
  let dialog: HTMLDialogElement;
  beforeEach(() => {
    dialog = viewerDialog();
  });

  test('a closed opening takes its content out and runs its clean-ups once the dialog closed', async () => {
    const opening = (await openViewer('viewer'))!;
    let cleaned = 0;
    opening.onClosed(() => cleaned++);
    expect([blocks(), opening.closed()]).toEqual([1, false]);
    opening.close();
    await nextTask();
    expect([blocks(), opening.closed(), opening.signal.aborted, cleaned]).toEqual([
      0,
      true,
      true,
      1,
    ]);
  });

  test('an opening that follows a close before its close event ends the earlier one at once', async () => {
    const first = (await openViewer('viewer'))!;
    let firstCleaned = 0;
    first.onClosed(() => firstCleaned++);
    first.close();
    const second = (await openViewer('viewer'))!;
    expect([blocks(), first.closed(), firstCleaned, second.closed()]).toEqual([1, true, 1, false]);
    // The earlier close event arrives now: the new opening stays as it is.
    await nextTask();
    expect([blocks(), second.closed(), dialog.hasAttribute('open')]).toEqual([1, false, true]);
    // And the ended opening can no longer close the new one.
    first.close();
    expect(dialog.hasAttribute('open')).toBe(true);
    second.close();
    await nextTask();
    expect([blocks(), second.closed()]).toEqual([0, true]);
  });
});
