// The drawer's open state is its checkbox alone; every module opens and closes it this way.

export const DRAWER_TOGGLE_ID = 'drawer-toggle';

export function setDrawerOpen(open: boolean): void {
  const toggle = document.getElementById(DRAWER_TOGGLE_ID);
  if (toggle instanceof HTMLInputElement) toggle.checked = open;
}

/** Whether an entry for `route` is the active one on `path`; "/" matches only itself. */
export function isActiveRoute(path: string, route: string): boolean {
  if (route === '/') return path === '/';
  return path.startsWith(route);
}

/**
 * The pages that carry the account and AI buttons, the resume button and the account dialog: the
 * file manager, the chat and the AI pages, so the assistant's pages keep the way back to them.
 */
export function hasAccountButtons(path: string): boolean {
  return path.startsWith('/dashboard') || path.startsWith('/chat') || path.startsWith('/ai/');
}
