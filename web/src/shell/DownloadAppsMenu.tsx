// The top bar's app download menu, shown outside the shell only. Its list is ordered for the
// visitor's platform at the first opening and kept.
import Download from 'lucide-solid/icons/download';
import { For, Show, createSignal, onCleanup, onMount } from 'solid-js';
import { orderDownloadTargets, targetWindow, type DownloadTarget } from '../ui/download-targets';
import { PlatformIcon } from '../ui/PlatformIcon';

export function DownloadAppsMenu() {
  const [open, setOpen] = createSignal(false);
  const [targets, setTargets] = createSignal<DownloadTarget[] | null>(null);
  let root: HTMLDivElement | undefined;

  const toggle = () => {
    if (!targets()) setTargets(orderDownloadTargets());
    setOpen(!open());
  };

  onMount(() => {
    const outside = (event: Event) => {
      if (open() && root && !event.composedPath().includes(root)) setOpen(false);
    };
    const escape = (event: KeyboardEvent) => {
      if (open() && event.key === 'Escape') setOpen(false);
    };
    document.addEventListener('mousedown', outside);
    document.addEventListener('keydown', escape);
    onCleanup(() => {
      document.removeEventListener('mousedown', outside);
      document.removeEventListener('keydown', escape);
    });
  });

  return (
    <div ref={root} class="relative" data-download-apps-menu>
      <button
        type="button"
        class="btn btn-circle btn-ghost btn-sm"
        aria-label="Download apps"
        aria-haspopup="menu"
        aria-expanded={open()}
        onClick={toggle}
      >
        <Download size={20} aria-hidden="true" />
      </button>
      <Show when={open()}>
        <div
          role="menu"
          class="absolute right-0 top-full z-50 mt-2 w-64 rounded-box bg-base-100 p-3 shadow-lg"
        >
          <p class="mb-2 text-xs font-semibold opacity-70">Download Quorvane</p>
          <For each={targets() ?? []}>
            {(target) => (
              <a
                role="menuitem"
                href={target.href}
                target={targetWindow(target.href)}
                rel={target.href.startsWith('http') ? 'noopener noreferrer' : undefined}
                class="flex items-center gap-3 rounded-btn px-2 py-2 hover:bg-base-200"
                classList={{ 'pointer-events-none opacity-50': target.comingSoon }}
                aria-disabled={target.comingSoon ? 'true' : undefined}
                data-download-target={target.id}
                onClick={() => {
                  if (!target.comingSoon) setOpen(false);
                }}
              >
                <PlatformIcon id={target.id} />
                <span class="flex-1">
                  <span class="block text-sm font-medium">{target.label}</span>
                  <span class="block text-xs opacity-70">{target.note}</span>
                </span>
                <Show when={!target.comingSoon}>
                  <Download size={16} aria-hidden="true" />
                </Show>
              </a>
            )}
          </For>
        </div>
      </Show>
    </div>
  );
}
