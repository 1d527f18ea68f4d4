// The element after the last record: when it comes within 400 px of the list's visible part,
// the next page is fetched.
import { Match, Switch, onCleanup, onMount } from 'solid-js';

export interface SentinelProps {
  hasMore: boolean;
  isFetchingMore: boolean;
  loadMoreError: string | null;
  onLoadMore: () => void;
  onRetry: () => void;
  rootMargin?: string;
}

export function InfiniteScrollSentinel(props: SentinelProps) {
  let element!: HTMLDivElement;
  onMount(() => {
    const observer = new IntersectionObserver(
      (entries) => {
        if (entries.some((e) => e.isIntersecting) && props.hasMore && !props.isFetchingMore && !props.loadMoreError) {
          props.onLoadMore();
        }
      },
      { root: document.getElementById('user-file-list-container'), rootMargin: props.rootMargin ?? '400px', threshold: 0 },
    );
    observer.observe(element);
    onCleanup(() => observer.disconnect());
  });
  return (
    <div ref={element} class="flex min-h-10 items-center justify-center py-3 text-sm opacity-70" data-infinite-sentinel>
      <Switch>
        <Match when={props.isFetchingMore}>
          <span class="loading loading-spinner loading-sm" />
        </Match>
        <Match when={props.loadMoreError}>
          <button type="button" class="btn btn-sm btn-outline" data-retry-more onClick={() => props.onRetry()}>
            Retry loading more
          </button>
        </Match>
        <Match when={!props.hasMore}>
          <span data-all-loaded>All files loaded</span>
        </Match>
      </Switch>
    </div>
  );
}
