// Waiting in the end-to-end tests, in one place for both engines (the shell through
// WebKitWebDriver, Chromium through playwright). A step waits for the thing the next step needs:
// an element ready to take a click or input, a page load of its own, a request the stand-in saw,
// a stored row, a file. Never for a fixed time and never for the address alone: a loaded machine
// only makes the wait longer. A wait that runs out names what it waited for and what it saw last.

/** Anything that runs an async function body in the page; `args` holds the arguments there. */
export interface PageScripts {
  evaluate<T>(body: string, ...args: unknown[]): Promise<T>;
}

export interface WaitOptions {
  /** How long before the wait gives up (60 s unless told: the machine may be loaded). */
  ms?: number;
}

const DEFAULT_MS = 60_000;
const POLL_MS = 50;

const pause = (ms: number) => new Promise((r) => setTimeout(r, ms));

/** What a probe answers while the thing is not there yet: the reason, for the timeout message. */
export interface Pending {
  pending: string;
}

const isPending = (value: unknown): value is Pending =>
  typeof value === 'object' && value !== null && typeof (value as Pending).pending === 'string';

type Done<T> = Exclude<T, Pending | false | null | undefined | '' | 0>;

/**
 * Calls `probe` until it answers a truthy value other than a `Pending`, and answers that value.
 * A probe that throws ends the wait with its error.
 */
export async function until<T>(
  what: string,
  probe: () => T | Promise<T>,
  options: WaitOptions = {},
): Promise<Done<T>> {
  const ms = options.ms ?? DEFAULT_MS;
  const end = Date.now() + ms;
  let seen = '';
  for (;;) {
    const value = await probe();
    if (isPending(value)) seen = value.pending;
    else if (value) return value as Done<T>;
    if (Date.now() > end) {
      throw new Error(
        `timed out after ${ms} ms waiting for ${what}${seen ? ` (last seen: ${seen})` : ''}`,
      );
    }
    await pause(POLL_MS);
  }
}

// A script cut short by a page load (the engines word it differently; WebKitWebDriver may answer
// "Could not parse script result" when the document was replaced before the result came back):
// the next probe runs on the new page.
const CUT_BY_LOAD =
  /unload|no such frame|context was destroyed|navigat|frame was detached|could not parse script result/i;

/**
 * Runs `body` in the page until it returns a truthy value other than `{ pending: reason }`, across
 * page loads. `body` should answer at once; the polling is done from here.
 */
export function inPage<T>(
  page: PageScripts,
  what: string,
  body: string,
  args: unknown[] = [],
  options: WaitOptions = {},
) {
  return until<T | Pending>(what, () => look<T>(page, body, args), options) as Promise<Done<T>>;
}

export type Purpose = 'see' | 'fill' | 'click';

const PURPOSE_TEXT: Record<Purpose, string> = {
  see: 'to show',
  fill: 'to take input',
  click: 'to take a click',
};

// The page-side readiness check of one element, as a function `ready(css, purpose)`. Visible (a
// box, not visibility:hidden); for input and clicks also enabled and not inert; for a click also
// in view (scrolled there if not) and the element itself under the point a click would hit.
// Ready answers `{ box }` (where a click would land); not ready answers `{ pending: reason }`.
const READY = `
  const describe = (n) => n ? n.tagName.toLowerCase() + (n.id ? '#' + n.id : '') +
    (n.getAttribute('data-testid') ? '[data-testid="' + n.getAttribute('data-testid') + '"]' : '') +
    (typeof n.className === 'string' && n.className.trim() ? '.' + n.className.trim().split(/\\s+/).slice(0, 3).join('.') : '') : 'nothing';
  const ready = (css, purpose) => {
    const e = document.querySelector(css);
    if (!e) return { pending: 'no element matches' };
    const rects = e.getClientRects();
    if (rects.length === 0) return { pending: describe(e) + ' has no box (not rendered)' };
    if (getComputedStyle(e).visibility === 'hidden') return { pending: describe(e) + ' is hidden' };
    if (purpose === 'see') return { box: '' };
    if (e.disabled || e.closest('fieldset[disabled]')) return { pending: describe(e) + ' is disabled' };
    if (e.closest('[inert]')) return { pending: describe(e) + ' is inert' };
    if (purpose === 'fill') {
      if (!(e instanceof HTMLInputElement || e instanceof HTMLTextAreaElement)) throw new Error(css + ' is not a text field');
      if (e.readOnly) return { pending: describe(e) + ' is read-only' };
      return { box: '' };
    }
    const r = rects[0];
    const left = Math.max(0, r.left), right = Math.min(innerWidth, r.right);
    const top = Math.max(0, r.top), bottom = Math.min(innerHeight, r.bottom);
    if (right <= left || bottom <= top) {
      e.scrollIntoView({ block: 'nearest', inline: 'nearest' });
      return { pending: describe(e) + ' is outside the view' };
    }
    const x = Math.floor((left + right) / 2), y = Math.floor((top + bottom) / 2);
    const hit = document.elementFromPoint(x, y);
    const label = hit && hit.closest('label');
    if (!hit || !(hit === e || e.contains(hit) || (label && label.control === e))) {
      return { pending: describe(e) + ' is covered at ' + x + ',' + y + ' by ' + describe(hit) };
    }
    return { box: [r.left, r.top, r.width, r.height].join(',') };
  };`;

// Sets a text field's value as typing would and lets the page see the input event, in the same
// script that found the field ready, so no rendering comes in between.
const FILL = `${READY}
  const seen = ready(args[0], 'fill');
  if (seen.pending) return seen;
  const e = document.querySelector(args[0]);
  const proto = e instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
  Object.getOwnPropertyDescriptor(proto, 'value').set.call(e, args[1]);
  e.dispatchEvent(new Event('input', { bubbles: true }));
  e.dispatchEvent(new Event('change', { bubbles: true }));
  return true;`;

/** One look of `body` in the page; a look cut short by a page load counts as not yet. */
async function look<T>(page: PageScripts, body: string, args: unknown[]): Promise<T | Pending> {
  try {
    return await page.evaluate<T>(body, ...args);
  } catch (error) {
    if (CUT_BY_LOAD.test(String(error))) return { pending: 'a page load in progress' };
    throw error;
  }
}

/**
 * Waits until the first element matching `css` is ready for `purpose`: shown; for 'fill' an
 * enabled text field; for 'click' enabled, in view, not covered and in the same place at two
 * looks in a row (an opening dialog or a sliding drawer has stopped moving).
 */
export async function element(
  page: PageScripts,
  css: string,
  purpose: Purpose = 'see',
  options: WaitOptions = {},
) {
  let lastBox: string | null = null;
  await until(
    `${css} ${PURPOSE_TEXT[purpose]}`,
    async () => {
      const seen = await look<{ box: string }>(page, `${READY} return ready(args[0], args[1]);`, [
        css,
        purpose,
      ]);
      if (isPending(seen)) {
        lastBox = null;
        return seen;
      }
      if (purpose !== 'click' || seen.box === lastBox) return true;
      lastBox = seen.box;
      return { pending: 'still moving' };
    },
    options,
  );
}

// Errors of an engine's click that a moment later may no longer hold (the element was rendered
// again, or something passed over it between the check and the click). WebKitWebDriver answers
// "unknown error" when the page was busy and the click's events did not get through in time.
const TRANSIENT_CLICK =
  /stale element|no such element|click intercepted|not interactable|not attached|detached|unknown error/i;

/**
 * Waits until `css` takes a click, then lets the engine click it as the user would; a click the
 * engine refuses because the page changed in between is tried again while time is left.
 */
export async function clickWhenReady(
  page: PageScripts,
  css: string,
  click: (msLeft: number) => Promise<unknown>,
  options: WaitOptions = {},
): Promise<void> {
  const end = Date.now() + (options.ms ?? DEFAULT_MS);
  for (;;) {
    await element(page, css, 'click', { ms: Math.max(1, end - Date.now()) });
    try {
      await click(Math.max(1000, end - Date.now()));
      return;
    } catch (error) {
      if (!TRANSIENT_CLICK.test(String(error)) || Date.now() > end) throw error;
    }
  }
}

/** Waits until `css` is a text field that takes input, then sets `value` as typing would. */
export async function fillWhenReady(
  page: PageScripts,
  css: string,
  value: string,
  options: WaitOptions = {},
) {
  await until(`${css} ${PURPOSE_TEXT.fill}`, () => look<true>(page, FILL, [css, value]), options);
}

/** A value that differs after every page load: the page's time origin. */
export function pageLoadId(page: PageScripts): Promise<number> {
  return page.evaluate<number>('return performance.timeOrigin;');
}

/** Waits until a page load after the one `before` (from `pageLoadId`) names has loaded completely. */
export function newPageLoaded(
  page: PageScripts,
  before: number,
  options: WaitOptions = {},
): Promise<true> {
  return inPage<true>(
    page,
    'a new page load',
    `if (performance.timeOrigin === args[0]) return { pending: 'the old page still there' };
     return document.readyState === 'complete' || { pending: 'the new page ' + document.readyState };`,
    [before],
    options,
  );
}

/**
 * Waits until no transition or animation that comes to an end is running in the page (an opening
 * dialog, a sliding drawer, a fading toast). Endless ones (a spinner) and those driven by
 * scrolling rather than by time are left alone.
 */
export function animationsDone(page: PageScripts, options: WaitOptions = {}): Promise<true> {
  return inPage<true>(
    page,
    'the animations to end',
    `const running = document.getAnimations().filter((a) => a.playState === 'running' &&
       a.timeline === document.timeline && Number.isFinite(a.effect?.getComputedTiming().endTime));
     return running.length === 0 ||
       { pending: running.map((a) => (a.animationName ?? a.transitionProperty ?? 'script') + ' on ' + (a.effect?.target?.tagName ?? '?')).join(', ') };`,
    [],
    options,
  );
}
