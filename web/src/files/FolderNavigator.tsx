// The folder bar: Go back, Go home, Refresh and the current folder's name.
import { ArrowLeft, House, RefreshCw } from 'lucide-solid';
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

export function FolderNavigator(props: FolderNavigatorProps) {
  return (
    <div
      class="sticky top-0 z-10 flex items-center gap-1 bg-base-100/90 px-2 py-1 backdrop-blur transition-transform"
      classList={{ '-translate-y-full': !!props.hidden }}
      data-folder-navigator={props.inDialog ? 'dialog' : 'page'}
    >
      <button
        type="button"
        class="btn btn-ghost btn-sm btn-circle"
        aria-label={props.tr('go_back', 'Go back')}
        title={props.tr('go_back', 'Go back')}
        data-nav="back"
        disabled={props.current.FolderId === ROOT_ID}
        onClick={() => props.onBack()}
      >
        <ArrowLeft size={18} aria-hidden={true} />
      </button>
      <button
        type="button"
        class="btn btn-ghost btn-sm btn-circle"
        aria-label={props.tr('go_home', 'Go home')}
        title={props.tr('go_home', 'Go home')}
        data-nav="home"
        onClick={() => props.onHome()}
      >
        <House size={18} aria-hidden={true} />
      </button>
      <button
        type="button"
        class="btn btn-ghost btn-sm btn-circle"
        aria-label={props.tr('refresh_folder', 'Refresh folder')}
        title={props.tr('refresh_folder', 'Refresh folder')}
        data-nav="refresh"
        onClick={() => props.onRefresh()}
      >
        <RefreshCw size={18} aria-hidden={true} />
      </button>
      <span class="truncate font-semibold" data-folder-name>
        {props.current.FolderName || props.tr('home', 'Home')}
      </span>
    </div>
  );
}
