// The folder bar: Go back, Go home, Refresh and the current folder's name.
import { ArrowLeft, House, RefreshCw } from 'lucide-solid';
import { For } from 'solid-js';
import type { Tr } from './dialogs';
import type { DirectoryRef } from '../vault/records';
import { ROOT_ID } from '../vault/records';

export interface FolderNavigatorProps {
  current: DirectoryRef;
  hidden?: boolean;
  onBack: () => void;
  onHome: () => void;
  onRefresh: () => void;
  inDialog?: boolean;
  tr: Tr;
}

// In bar order: what each does, its label and its icon.
const NAV_BUTTONS = [
  ['back', (t: Tr) => t('go_back', 'Go back'), ArrowLeft],
  ['home', (t: Tr) => t('go_home', 'Go home'), House],
  ['refresh', (t: Tr) => t('refresh_folder', 'Refresh folder'), RefreshCw],
] as const;

export function FolderNavigator(props: FolderNavigatorProps) {
  return (
    <div
      class="sticky top-0 z-10 flex items-center gap-1 bg-base-100/90 px-2 py-1 backdrop-blur transition-transform"
      classList={{ '-translate-y-full': !!props.hidden }}
      data-folder-navigator={props.inDialog ? 'dialog' : 'page'}
    >
      <For each={NAV_BUTTONS}>
        {([nav, label, Icon]) => (
          <button
            type="button"
            class="btn btn-ghost btn-sm btn-circle"
            aria-label={label(props.tr)}
            title={label(props.tr)}
            data-nav={nav}
            disabled={nav === 'back' && props.current.FolderId === ROOT_ID}
            onClick={() =>
              ({ back: props.onBack, home: props.onHome, refresh: props.onRefresh })[nav]()
            }
          >
            <Icon size={18} aria-hidden={true} />
          </button>
        )}
      </For>
      <span class="truncate font-semibold" data-folder-name>
        {props.current.FolderName || props.tr('home', 'Home')}
      </span>
    </div>
  );
}
