// The element after the last record: when it comes within 400 px of the list's visible part,
// the next page is fetched.
import { Match, Switch, createEffect, createSignal, onCleanup, onMount } from 'solid-js';
import type { Tr } from './dialogs';

export interface SentinelProps {
  hasMore: boolean;
  isFetchingMore: boolean;
  loadMoreError: string | null;
  onLoadMore: () => void;
  onRetry: () => void;
  rootMargin?: string;
  tr: Tr;
}

export function InfiniteScrollSentinel(props: SentinelProps) {
  let element!: HTMLDivElement;
  const [intersecting, setIntersecting] = createSignal(false);
  // Also when a page arrives while the sentinel is still in range: the observer reports only
  // changes, so the next page is asked for as soon as the conditions hold again.
  createEffect(() => {
    if (intersecting() && props.hasMore && !props.isFetchingMore && !props.loadMoreError)
      props.onLoadMore();
  });
  onMount(() => {
    const observer = new IntersectionObserver(
      (entries) => {
        const last = entries[entries.length - 1];
        if (last) setIntersecting(last.isIntersecting);
      },
      {
        root: document.getElementById('user-file-list-container'),
        rootMargin: props.rootMargin ?? '400px',
        threshold: 0,
      },
    );
    observer.observe(element);
    onCleanup(() => observer.disconnect());
  });
  return (
    <div
      ref={element}
      class="flex min-h-10 items-center justify-center py-3 text-sm opacity-70"
      data-infinite-sentinel
    >
      <Switch>
        <Match when={props.isFetchingMore}>
          <span class="loading loading-spinner loading-sm" />
        </Match>
        <Match when={props.loadMoreError}>
          <button
            type="button"
            class="btn btn-sm btn-outline"
            data-retry-more
            onClick={() => props.onRetry()}
          >
            {props.tr('retry_loading_more', 'Retry loading more')}
          </button>
        </Match>
        <Match when={!props.hasMore}>
          <span data-all-loaded>{props.tr('all_files_loaded', 'All files loaded')}</span>
        </Match>
      </Switch>
    </div>
  );
}
