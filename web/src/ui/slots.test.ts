import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import {
  accountDialogRow,
  contributeAccountDialogRow,
  interruptedUploadCount,
  openResumeDialog,
  registerTopBarActivities,
  setInterruptedUploadCount,
  startTopBarActivities,
} from './slots';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

test('the count refresh runs at once and 15 more times, 2000 ms apart, failures ignored', async () => {
  let calls = 0;
  registerTopBarActivities({
    refreshInterruptedCount: () => {
      calls += 1;
      if (calls % 2) throw new Error('sync failure');
      return Promise.reject(new Error('async failure'));
    },
  });
  const stop = startTopBarActivities();
  expect(calls).toBe(1);
  vi.advanceTimersByTime(1999);
  expect(calls).toBe(1);
  vi.advanceTimersByTime(1);
  expect(calls).toBe(2);
  vi.advanceTimersByTime(60_000);
  expect(calls).toBe(16);
  stop();
});

test('stopping ends the timer and the backup loop', () => {
  let calls = 0;
  const stopBackup = vi.fn();
  const startBackupLoop = vi.fn(() => stopBackup);
  registerTopBarActivities({ refreshInterruptedCount: () => (calls += 1), startBackupLoop });
  const stop = startTopBarActivities();
  expect(startBackupLoop).toHaveBeenCalledTimes(1);
  vi.advanceTimersByTime(4000);
  stop();
  vi.advanceTimersByTime(60_000);
  expect(calls).toBe(3);
  expect(stopBackup).toHaveBeenCalledTimes(1);
});

test('a backup loop that fails to start is logged, and the bar still works', () => {
  const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
  registerTopBarActivities({
    startBackupLoop: () => {
      throw new Error('no shell');
    },
  });
  const stop = startTopBarActivities();
  expect(logged).toHaveBeenCalledWith('backup loop failed to start:', expect.any(Error));
  expect(stop).not.toThrow();
  logged.mockRestore();
});

test.each([
  [3, 3],
  [0, 0],
  [-2, 0],
  [NaN, 0],
  [2.7, 2],
])('the count %s is kept as %s', (given, kept) => {
  setInterruptedUploadCount(given);
  expect(interruptedUploadCount()).toBe(kept);
});

test("the resume dialog gets the navigate function; its failure is not the bar's", async () => {
  const navigate = vi.fn();
  const open = vi.fn(() => Promise.reject(new Error('no context')));
  registerTopBarActivities({ openResumeDialog: open });
  expect(() => openResumeDialog(navigate)).not.toThrow();
  expect(open).toHaveBeenCalledWith(navigate);
});

test('a row of the account dialog holds what its subsystem handed in, apart from the other row', () => {
  const backup = () => null;
  const singleDevice = () => null;
  contributeAccountDialogRow('backup-settings', backup);
  contributeAccountDialogRow('single-device-session', singleDevice);
  contributeAccountDialogRow('single-device-session', null);
  expect([accountDialogRow('backup-settings'), accountDialogRow('single-device-session')]).toEqual([
    backup,
    undefined,
  ]);
});
