// Runs a handler at once, and folds further calls within the interval into one call at its end
// with the latest arguments.
export function throttle<A extends unknown[]>(
  handler: (...args: A) => unknown,
  interval: number,
): (...args: A) => void {
  let lastRun: number | null = null;
  let pending: ReturnType<typeof setTimeout> | null = null;
  let latest: A | null = null;
  const run = (args: A) => {
    lastRun = Date.now();
    handler(...args);
  };
  return (...args: A) => {
    const now = Date.now();
    if (lastRun === null || now - lastRun >= interval) {
      if (pending !== null) {
        clearTimeout(pending);
        pending = null;
      }
      run(args);
      return;
    }
    latest = args;
    if (pending !== null) return;
    pending = setTimeout(
      () => {
        pending = null;
        const next = latest!;
        latest = null;
        run(next);
      },
      interval - (now - lastRun),
    );
  };
}
