// The top bar's app download menu, shown outside the shell only. Its list of platforms comes
// with the landing page's download section; until then it opens with its heading alone.
import { Show, createSignal, onCleanup, onMount } from 'solid-js';

export function DownloadAppsMenu() {
  const [open, setOpen] = createSignal(false);
  let root: HTMLDivElement | undefined;
  onMount(() => {
    const outside = (event: Event) => {
      if (open() && root && !event.composedPath().includes(root)) setOpen(false);
    };
    document.addEventListener('mousedown', outside);
    onCleanup(() => document.removeEventListener('mousedown', outside));
  });
  return (
    <div ref={root} class="relative" data-download-apps-menu>
      <button
        type="button"
        class="btn btn-circle btn-ghost btn-sm"
        aria-label="Download apps"
        aria-haspopup="menu"
        aria-expanded={open()}
        onClick={() => setOpen(!open())}
      >
        <svg viewBox="0 0 24 24" width="20" height="20" fill="currentColor" aria-hidden="true">
          <path d="M19 9h-4V3H9v6H5l7 7 7-7zM5 18v2h14v-2H5z" />
        </svg>
      </button>
      <Show when={open()}>
        <div role="menu" class="absolute right-0 top-full z-50 mt-2 w-64 rounded-box bg-base-100 p-3 shadow-lg">
          <p class="text-xs font-semibold opacity-70">Download Quorvane</p>
        </div>
      </Show>
    </div>
  );
}
