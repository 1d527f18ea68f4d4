// Stands in for a page whose own work comes later: it names itself so a route can be seen
// working end to end, and claims nothing more.
import type { JSX } from 'solid-js';

export function PlaceholderPage(props: { name: string; children?: JSX.Element }) {
  return (
    <section class="page-enter mx-auto max-w-3xl p-6" data-placeholder-page={props.name}>
      <h1 class="text-2xl font-bold">{props.name}</h1>
      {props.children}
    </section>
  );
}
