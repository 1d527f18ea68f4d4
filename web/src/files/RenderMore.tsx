// Search results can run into the tens of thousands (every cached record matches a one-letter
// text). They are drawn a batch at a time: the first batch at once, the next when this element
// comes within 400 px of the list's visible part, so a keystroke never builds more tiles than
// fit a few screens.
import { createEffect, createSignal, onCleanup, onMount } from 'solid-js';

export const RESULTS_BATCH = 120;

export function RenderMore(props: { onMore: () => void; count: number }) {
  let element!: HTMLDivElement;
  const [intersecting, setIntersecting] = createSignal(false);
  // Again after each batch while the element is still in range (the observer reports changes only).
  createEffect(() => {
    void props.count;
    if (intersecting()) queueMicrotask(() => props.onMore());
  });
  onMount(() => {
    const observer = new IntersectionObserver(
      (entries) => {
        const last = entries[entries.length - 1];
        if (last) setIntersecting(last.isIntersecting);
      },
      { root: document.getElementById('user-file-list-container'), rootMargin: '400px', threshold: 0 },
    );
    observer.observe(element);
    onCleanup(() => observer.disconnect());
  });
  return <div ref={element} class="min-h-4" data-render-more />;
}
