// For the page-level unit tests: a page mounted at its address in a memory router, as the
// application's router shows it, and a field typed into as the user types.
import { MemoryRouter, Route, createMemoryHistory } from '@solidjs/router';
import type { Component } from 'solid-js';
import { render } from 'solid-js/web';

/** Mounts `page` at `path` (its route `routePath`, for an address with a query) in a new host. */
export function renderRoute(
  path: string,
  page: Component,
  routePath = path,
): { host: HTMLDivElement; dispose: () => void } {
  const history = createMemoryHistory();
  history.set({ value: path, replace: true });
  const host = document.createElement('div');
  document.body.append(host);
  const dispose = render(
    () => (
      <MemoryRouter history={history}>
        <Route path={routePath} component={page} />
      </MemoryRouter>
    ),
    host,
  );
  return { host, dispose };
}

export function typeInto(input: HTMLInputElement, value: string): void {
  input.value = value;
  input.dispatchEvent(new Event('input', { bubbles: true }));
}
