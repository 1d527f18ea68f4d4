// For the shell's unit tests: the bars' layout under a memory router at `path`, each of `paths`
// a placeholder page that names its route.
import { Route, type RouteSectionProps } from '@solidjs/router';
import type { Component } from 'solid-js';
import { renderRouter } from '../ui/route.test-support';

export function mountLayoutAt(
  path: string,
  paths: readonly string[],
  layout: Component<RouteSectionProps>,
) {
  return renderRouter(
    path,
    () => paths.map((p) => <Route path={p} component={() => <p data-route-page={p} />} />),
    layout,
  );
}
