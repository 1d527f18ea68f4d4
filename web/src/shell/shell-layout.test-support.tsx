// For the shell's unit tests: the bars' layout under a memory router at `path`, each of `paths`
// a placeholder page that names its route.
import { MemoryRouter, Route, createMemoryHistory, type RouteSectionProps } from '@solidjs/router';
import type { Component } from 'solid-js';
import { render } from 'solid-js/web';

export function mountLayoutAt(
  path: string,
  paths: readonly string[],
  layout: Component<RouteSectionProps>,
) {
  const history = createMemoryHistory();
  history.set({ value: path, replace: true });
  const host = document.createElement('div');
  document.body.append(host);
  const dispose = render(
    () => (
      <MemoryRouter history={history} root={layout}>
        {/* eslint-disable-next-line solid/prefer-for -- route definitions, not DOM */}
        {paths.map((p) => (
          <Route path={p} component={() => <p data-route-page={p} />} />
        ))}
      </MemoryRouter>
    ),
    host,
  );
  return { host, history, dispose };
}
