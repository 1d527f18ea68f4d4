// The click of the waits against a page that is ready at once: what the engine answers decides
// whether the click is tried again while the wait's time is left.
import { describe, expect, test } from 'vitest';
import { clickWhenReady, type PageScripts } from './wait.ts';

// Every look finds the element ready, in the same place.
const readyPage: PageScripts = {
  evaluate: async <T>() => ({ box: '0,0,10,10' }) as T,
};

describe('clickWhenReady', () => {
  test.each([
    'WebDriver POST /session/1/element/2/click: unknown error: the click did not complete',
    'WebDriver POST /session/1/element/2/click: stale element reference: gone',
    'elementHandle.click: Element is not attached to the DOM',
  ])('tries again after %j', async (refusal) => {
    let clicks = 0;
    await clickWhenReady(readyPage, '#b', async () => {
      clicks += 1;
      if (clicks === 1) throw new Error(refusal);
    });
    expect(clicks).toBe(2);
  });

  test('gives up at once on another error, and on a transient one once the time is out', async () => {
    let clicks = 0;
    const failing = (text: string) => async () => {
      clicks += 1;
      throw new Error(text);
    };
    await expect(
      clickWhenReady(readyPage, '#b', failing('WebDriver POST: invalid session id: x')),
    ).rejects.toThrow('invalid session id');
    expect(clicks).toBe(1);
    // Out of time the wait ends, with the refusal or with its own timeout, whichever came first.
    await expect(
      clickWhenReady(readyPage, '#b', failing('WebDriver POST: unknown error: x'), { ms: 1 }),
    ).rejects.toThrow(/unknown error|timed out/);
  });
});
