// The header of the two share lists: back to the vault, the title, and a refresh button.
import { useNavigate } from '@solidjs/router';
import { ArrowLeft, RefreshCw } from 'lucide-solid';

export function ListHeader(props: { title: string; refreshLabel: string; onRefresh: () => void }) {
  const navigate = useNavigate();
  return (
    <div class="flex items-center gap-2">
      <button type="button" class="btn btn-ghost btn-sm btn-circle" aria-label="Back to vault" onClick={() => navigate('/dashboard')}>
        <ArrowLeft size={18} aria-hidden={true} />
      </button>
      <h1 class="flex-1 text-xl font-bold">{props.title}</h1>
      <button type="button" class="btn btn-ghost btn-sm btn-circle" aria-label={props.refreshLabel} onClick={() => props.onRefresh()}>
        <RefreshCw size={18} aria-hidden={true} />
      </button>
    </div>
  );
}

/** The empty state of a list: an icon and two lines. */
export function EmptyList(props: { icon: string; title: string; text: string }) {
  return (
    <div class="flex flex-col items-center gap-2 py-8 text-center" data-empty-list>
      <span class="text-4xl" aria-hidden="true">
        {props.icon}
      </span>
      <p class="font-semibold">{props.title}</p>
      <p class="text-sm opacity-70">{props.text}</p>
    </div>
  );
}
