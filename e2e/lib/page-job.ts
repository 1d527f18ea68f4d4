// A long piece of page script run as a job: started by one driver call, then polled, so a call
// that keeps the page busy for minutes outlives no driver timeout. The time is the page's own
// clock around the job, so the polling adds nothing to it.
import { until } from './wait.ts';
import type { WebDriverSession } from './webdriver.ts';

export async function pageJob<T>(
  client: WebDriverSession,
  body: string,
  ...args: unknown[]
): Promise<{ value: T; ms: number }> {
  await client
    .evaluate(
      `window.__QVN_PAGE_JOB__ = null;
    const t0 = performance.now();
    (async () => { ${body} })().then(
      (v) => (window.__QVN_PAGE_JOB__ = { v, ms: performance.now() - t0 }),
      (e) => (window.__QVN_PAGE_JOB__ = { e: String(e) }),
    );`,
      ...args,
    )
    .catch((error: unknown) => {
      // A job that keeps the page busy from its first step answers late; it runs all the same.
      if (!String(error).includes('timeout')) throw error;
    });
  // The page may not answer the driver for a while during a large transfer: a poll that times
  // out is tried again.
  const job = await until(
    'the page job',
    async () => {
      try {
        return (
          (await client.evaluate<{ v?: T; ms?: number; e?: string } | null>(
            'return window.__QVN_PAGE_JOB__;',
          )) ?? { pending: 'running' }
        );
      } catch (error) {
        if (String(error).includes('timeout')) return { pending: 'the page is busy' };
        throw error;
      }
    },
    { ms: 900_000 },
  );
  if (job.e) throw new Error(job.e);
  return { value: job.v as T, ms: job.ms! };
}
