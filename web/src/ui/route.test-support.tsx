// For the page-level unit tests: pages mounted at an address in a memory router, as the
// application's router shows them, and a field typed into as the user types.
import { MemoryRouter, Route, createMemoryHistory, type RouteSectionProps } from '@solidjs/router';
import type { Component, JSX } from 'solid-js';
import { render } from 'solid-js/web';

/** Mounts the `routes` (inside `root`, when given) in a new host, the router standing at `path`. */
export function renderRouter(
  path: string,
  routes: () => JSX.Element,
  root?: Component<RouteSectionProps>,
) {
  const history = createMemoryHistory();
  history.set({ value: path, replace: true });
  const host = document.createElement('div');
  document.body.append(host);
  const dispose = render(
    () => (
      <MemoryRouter history={history} root={root}>
        {routes()}
      </MemoryRouter>
    ),
    host,
  );
  return { host, history, dispose };
}

/** Mounts `page` at `path` (its route `routePath`, for an address with a query) in a new host. */
export function renderRoute(
  path: string,
  page: Component,
  routePath = path,
): { host: HTMLDivElement; dispose: () => void } {
  const { host, dispose } = renderRouter(path, () => <Route path={routePath} component={page} />);
  return { host, dispose };
}

export function typeInto(input: HTMLInputElement, value: string): void {
  input.value = value;
  input.dispatchEvent(new Event('input', { bubbles: true }));
}
