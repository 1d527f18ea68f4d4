// Sign-out: presses close together fold into one.
import { afterEach, describe, expect, test, vi } from 'vitest';

describe('signOut', () => {
  afterEach(() => vi.useRealTimers());

  test('presses within 800 ms fold into one sign-out at the end of the interval', async () => {
    vi.useFakeTimers();
    const storage = () => ({ clear: vi.fn() });
    vi.stubGlobal('localStorage', storage());
    vi.stubGlobal('sessionStorage', storage());
    const fetchMock = vi.fn(async () => new Response('{}'));
    vi.stubGlobal('fetch', fetchMock);
    const { signOut } = await import('./sign-out');
    const reload = vi.fn();
    signOut(reload);
    signOut(reload);
    signOut(reload);
    await vi.advanceTimersByTimeAsync(0);
    expect(fetchMock).toHaveBeenCalledTimes(1);
    expect(String((fetchMock.mock.calls[0] as unknown[])[0])).toMatch(/\/auth\/logout$/);
    await vi.advanceTimersByTimeAsync(800);
    expect(fetchMock).toHaveBeenCalledTimes(2);
    expect(reload).toHaveBeenCalledTimes(2);
    vi.unstubAllGlobals();
  });
});
