// One small interface over the two engines the account flows run in: the real shell (through
// WebKitWebDriver) and Chromium (through playwright). Form input goes through the page's own
// events, so both engines see the same thing the user's typing would cause. Clicks and input wait
// for their element first, with the one readiness check of wait.ts for both engines.
import type { Page } from 'playwright-core';
import { clickWhenReady, element, fillWhenReady, inPage } from './wait.ts';
import type { WebDriverSession } from './webdriver.ts';

export interface PageDriver {
  readonly engine: 'shell' | 'chromium';
  readonly origin: string;
  /** Runs an async function body in the page; `args` holds the arguments. */
  evaluate<T>(body: string, ...args: unknown[]): Promise<T>;
  /** A full page load of `path` on the application's origin. */
  load(path: string): Promise<void>;
  /** A trusted click on the first element matching `css`, once it takes one. */
  click(css: string): Promise<void>;
}

export function shellDriver(session: WebDriverSession): PageDriver {
  return {
    engine: 'shell',
    origin: 'quorvane://localhost',
    evaluate: (body, ...args) => session.evaluate(body, ...args),
    load: async (path) => {
      await session.navigate(`quorvane://localhost${path}`);
    },
    // The session's click waits for the element (wait.ts) before the driver clicks.
    click: (css) => session.click(css),
  };
}

export function chromiumDriver(page: Page, origin: string): PageDriver {
  const driver: PageDriver = {
    engine: 'chromium',
    origin,
    evaluate: (body, ...args) =>
      page.evaluate(
        ([source, values]) => new Function('args', `return (async () => { ${source} })();`)(values),
        [body, args] as const,
      ),
    load: async (path) => {
      await page.goto(`${origin}${path}`);
    },
    // The same readiness wait as the shell's clicks, then playwright's own trusted click.
    click: (css) => clickWhenReady(driver, css, (ms) => page.click(css, { timeout: ms })),
  };
  return driver;
}

/** Waits until `css` matches a shown element. */
export function waitFor(driver: PageDriver, css: string, ms?: number): Promise<void> {
  return element(driver, css, 'see', { ms });
}

/** Waits until the page's path and query start with `prefix`, across page loads; answers them. */
export function waitForPath(driver: PageDriver, prefix: string, ms?: number): Promise<string> {
  return inPage<string>(
    driver,
    `the path ${prefix}`,
    `const p = location.pathname + location.search; return p.startsWith(args[0]) ? p : { pending: 'the path ' + p };`,
    [prefix],
    { ms },
  );
}

/**
 * Waits until the routed page of `path` is shown in the application's layout (the guard let it
 * through and its lazily loaded module rendered); answers the path and query.
 */
export function waitForPage(driver: PageDriver, path: string, ms?: number): Promise<string> {
  return inPage<string>(
    driver,
    `the page of ${path}`,
    `const p = location.pathname + location.search;
     if (!p.startsWith(args[0])) return { pending: 'the path ' + p };
     const shown = document.querySelector('#home-main-layout [data-page], #home-main-layout [data-placeholder-page]');
     return shown && shown.getClientRects().length > 0 ? p : { pending: 'the path ' + p + ' without its page' };`,
    [path],
    { ms },
  );
}

/** Sets an input's value as typing would, once it takes input, and lets the page see the input event. */
export function fill(driver: PageDriver, css: string, value: string): Promise<void> {
  return fillWhenReady(driver, css, value);
}

/** The trimmed text of `css`, once it is shown. */
export async function textOf(driver: PageDriver, css: string): Promise<string> {
  await waitFor(driver, css);
  return driver.evaluate(`return document.querySelector(args[0])?.textContent?.trim() ?? '';`, css);
}

/** Moves to `path` inside the running application, without a page load. */
export function routeTo(driver: PageDriver, path: string): Promise<void> {
  return driver.evaluate(
    `history.pushState(null, '', args[0]); dispatchEvent(new PopStateEvent('popstate'));`,
    path,
  );
}
