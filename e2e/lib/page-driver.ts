// One small interface over the two engines the account flows run in: the real shell (through
// WebKitWebDriver) and Chromium (through playwright). Form input goes through the page's own
// events, so both engines see the same thing the user's typing would cause.
import type { Page } from 'playwright-core';
import type { WebDriverSession } from './webdriver.ts';

export interface PageDriver {
  readonly engine: 'shell' | 'chromium';
  readonly origin: string;
  /** Runs an async function body in the page; `args` holds the arguments. */
  evaluate<T>(body: string, ...args: unknown[]): Promise<T>;
  /** A full page load of `path` on the application's origin. */
  load(path: string): Promise<void>;
  /** A trusted click on the first element matching `css`. */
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
    click: (css) => session.click(css),
  };
}

export function chromiumDriver(page: Page, origin: string): PageDriver {
  return {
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
    click: (css) => page.click(css),
  };
}

const POLL = `const until = async (test, what, ms = 20000) => {
  const end = Date.now() + ms;
  for (;;) { const v = await test(); if (v) return v; if (Date.now() > end) throw new Error('timed out waiting for ' + what); await new Promise((r) => setTimeout(r, 25)); }
};`;

/** Waits until `css` matches a visible element. */
export function waitFor(driver: PageDriver, css: string, ms = 20000): Promise<void> {
  return driver.evaluate(
    `${POLL} await until(() => { const e = document.querySelector(args[0]); return e && e.getClientRects().length > 0; }, args[0], args[1]);`,
    css,
    ms,
  );
}

// A script cut short by a page load (the engines word it differently) is run again on the new page.
const CUT_BY_LOAD = /unload|no such frame|context was destroyed|navigat/i;

/** Waits until the page's path and query start with `prefix`, across page loads; answers them. */
export async function waitForPath(driver: PageDriver, prefix: string, ms = 30000): Promise<string> {
  const end = Date.now() + ms;
  for (;;) {
    try {
      return await driver.evaluate<string>(
        `${POLL} return await until(() => { const p = location.pathname + location.search; return p.startsWith(args[0]) && p; }, 'path ' + args[0], args[1]);`,
        prefix,
        Math.max(1000, end - Date.now()),
      );
    } catch (error) {
      if (!CUT_BY_LOAD.test(String(error)) || Date.now() > end) throw error;
      await new Promise((r) => setTimeout(r, 50));
    }
  }
}

/** Sets an input's value as typing would and lets the page see the input event. */
export function fill(driver: PageDriver, css: string, value: string): Promise<void> {
  return driver.evaluate(
    `const e = document.querySelector(args[0]); if (!e) throw new Error('no ' + args[0]);
     const proto = e instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
     Object.getOwnPropertyDescriptor(proto, 'value').set.call(e, args[1]);
     e.dispatchEvent(new Event('input', { bubbles: true }));
     e.dispatchEvent(new Event('change', { bubbles: true }));`,
    css,
    value,
  );
}

export function textOf(driver: PageDriver, css: string): Promise<string> {
  return driver.evaluate(`return document.querySelector(args[0])?.textContent?.trim() ?? '';`, css);
}

/** Moves to `path` inside the running application, without a page load. */
export function routeTo(driver: PageDriver, path: string): Promise<void> {
  return driver.evaluate(`history.pushState(null, '', args[0]); dispatchEvent(new PopStateEvent('popstate'));`, path);
}
