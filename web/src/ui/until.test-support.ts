// For the page-level unit tests: waits until `find` answers something truthy, looking every few
// milliseconds, and fails naming what it waited for once `ms` have passed.
export async function until<T>(
  find: () => T | null | undefined | false,
  what: string,
  ms = 60_000,
): Promise<T> {
  const deadline = Date.now() + ms;
  for (;;) {
    const found = find();
    if (found) return found;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 10));
  }
}
