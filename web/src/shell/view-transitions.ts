// Animated page changes. Clicks on in-app links are taken over and the router's navigation runs
// inside a view transition; history pushes made meanwhile are held back and the last one is
// applied when the transition ends, so the address changes after the animation and the address
// bar and the router never disagree.

type Navigate = (to: string) => void;
type PushArgs = Parameters<History['pushState']>;

let navigateFn: Navigate | null = null;
let inTransition = false;
let deferredPush: PushArgs | null = null;

/** The router's navigate function, set when the root layout renders. */
export function setRouterNavigate(navigate: Navigate): void {
  navigateFn = navigate;
}

const MODIFIERS = ['ctrlKey', 'metaKey', 'shiftKey', 'altKey'] as const;

function anchorOf(event: Event): HTMLAnchorElement | null {
  for (const target of event.composedPath()) {
    if (target instanceof Element && target.tagName === 'A') return target as HTMLAnchorElement;
  }
  return null;
}

/** The href to navigate to, or null when the click is not ours to take. */
export function transitionTarget(event: MouseEvent, location: Location): string | null {
  const anchor = anchorOf(event);
  if (!anchor) return null;
  const href = anchor.getAttribute('href') ?? '';
  if (!href || /^(http|\/\/|#|mailto:|tel:)/i.test(href)) return null;
  if (anchor.hasAttribute('download')) return null;
  if (MODIFIERS.some((key) => event[key])) return null;
  const target = anchor.getAttribute('target');
  if (target && target !== '_self') return null;
  const url = new URL(href, location.href);
  if (url.pathname === location.pathname) return null;
  return href;
}

/** Installs the navigation when the document offers view transitions; answers whether it did. */
export function installViewTransitionNavigation(
  doc: Document = document,
  win: Window = window,
): boolean {
  if (typeof (doc as Partial<Document>).startViewTransition !== 'function') return false;
  const history = win.history;
  const push = history.pushState.bind(history);
  history.pushState = (...args: PushArgs) => {
    if (inTransition) deferredPush = args;
    else push(...args);
  };
  doc.addEventListener(
    'click',
    (event) => {
      if (!navigateFn || inTransition) return;
      const href = transitionTarget(event, win.location);
      if (href === null) return;
      event.preventDefault();
      event.stopPropagation();
      inTransition = true;
      const navigate = navigateFn;
      const finish = () => {
        inTransition = false;
        const args = deferredPush;
        deferredPush = null;
        if (args) push(...args);
      };
      try {
        doc.startViewTransition(() => navigate(href)).finished.then(finish, finish);
      } catch {
        finish();
        navigate(href);
      }
    },
    true,
  );
  return true;
}
