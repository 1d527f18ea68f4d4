// Search results can run into the tens of thousands (every cached record matches a one-letter
// text). They are drawn a batch at a time: the first batch at once, the next when this element
// comes within 400 px of the list's visible part, so a keystroke never builds more tiles than
// fit a few screens.
import { createEffect, on, onCleanup, onMount } from 'solid-js';

export const RESULTS_BATCH = 48;

export function RenderMore(props: { onMore: () => void; count: number }) {
  let element!: HTMLDivElement;
  let observer: IntersectionObserver | undefined;
  onMount(() => {
    observer = new IntersectionObserver(
      (entries) => {
        const last = entries[entries.length - 1];
        if (last?.isIntersecting) props.onMore();
      },
      {
        root: document.getElementById('user-file-list-container'),
        rootMargin: '400px',
        threshold: 0,
      },
    );
    observer.observe(element);
    onCleanup(() => observer?.disconnect());
  });
  // After each batch the element is watched afresh: the observer then reports where the batch
  // has moved it, and only if it is still in range does the next batch follow.
  createEffect(
    on(
      () => props.count,
      () => {
        observer?.unobserve(element);
        observer?.observe(element);
      },
      { defer: true },
    ),
  );
  return <div ref={element} class="min-h-4" data-render-more />;
}
