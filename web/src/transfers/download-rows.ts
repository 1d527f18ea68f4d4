// The rows of the download list and the small widgets they are made of, built with plain
// document calls so any module can add a row: the row itself, the progress ring, the Stop
// button and the status icons.
import { iconElement } from '../ui/icons';

export type RowIcon = 'cancel' | 'check' | 'error';

const ICON_COLOURS: Record<RowIcon, string> = {
  cancel: 'indianred',
  check: 'forestgreen',
  error: 'orangered',
};

// One abort signal for several is the upload engine's.
export { combineSignals } from '../vault/put-object';

export function statusIcon(kind: RowIcon | string): HTMLElement {
  const known = (kind in ICON_COLOURS ? kind : 'error') as RowIcon;
  const holder = document.createElement('span');
  holder.slot = 'end-icon';
  holder.dataset.statusIcon = known;
  holder.style.color = ICON_COLOURS[known];
  holder.className = 'inline-flex shrink-0';
  const svg = iconElement(known, 28);
  if (svg) holder.append(svg);
  return holder;
}

export interface ProgressRing extends HTMLElement {
  /** A fraction from 0 to 1, or null for the indeterminate spinner. */
  setProgress(fraction: number | null): void;
}

export function createProgressRing(size = 28): ProgressRing {
  const ring = document.createElement('div') as unknown as ProgressRing;
  ring.slot = 'end-icon';
  ring.setAttribute('role', 'progressbar');
  ring.style.setProperty('--size', `${size}px`);
  ring.style.setProperty('--thickness', '3px');
  ring.setProgress = (fraction) => {
    if (fraction === null) {
      ring.className = 'loading loading-spinner shrink-0';
      ring.removeAttribute('aria-valuenow');
      ring.style.removeProperty('--value');
      ring.textContent = '';
      return;
    }
    const percent = Math.round(Math.min(1, Math.max(0, fraction)) * 100);
    ring.className = 'radial-progress shrink-0 text-primary text-[0.55rem]';
    ring.style.setProperty('--value', String(percent));
    ring.setAttribute('aria-valuenow', String(percent));
    ring.textContent = `${percent}%`;
  };
  ring.setProgress(null);
  return ring;
}

export function createStopButton(onClick: () => void): HTMLButtonElement {
  const button = document.createElement('button');
  button.type = 'button';
  button.slot = 'icon';
  button.className = 'btn btn-ghost btn-xs btn-circle';
  button.setAttribute('aria-label', 'Stop');
  button.dataset.rowStop = '';
  const svg = iconElement('close', 18);
  if (svg) button.append(svg);
  button.addEventListener('click', onClick);
  return button;
}

export interface RowItem {
  name?: unknown;
  Filename?: unknown;
}

/** A list row: the lead element, the thumbnail or kind icon, the name, the end element. */
export function createTransferRow(
  item: RowItem,
  isFolder: boolean,
  index: number,
  end: Element | null,
  lead: Element | null,
  previewUrl: string | null,
): HTMLElement {
  const row = document.createElement('div');
  row.className = 'upload-list-item fade-in flex items-center gap-2 py-1';
  row.style.animationDelay = `${index * 0.1}s`;
  if (lead) row.append(lead);
  if (previewUrl) {
    const image = document.createElement('img');
    image.className = 'upload-row-thumb h-8 w-8 rounded object-cover';
    image.loading = 'lazy';
    image.decoding = 'async';
    image.src = previewUrl;
    image.alt = '';
    image.dataset.thumb = 'preview';
    row.append(image);
  } else {
    const icon = document.createElement('span');
    icon.dataset.thumb = 'fallback';
    icon.className = 'inline-flex shrink-0';
    icon.style.color = isFolder ? 'orange' : 'dodgerblue';
    icon.textContent = isFolder ? '📁' : '📄';
    row.append(icon);
  }
  const name = document.createElement('span');
  name.className = 'min-w-0 flex-1 truncate';
  name.dataset.rowName = '';
  const text = typeof item.name === 'string' ? item.name : item.Filename;
  name.textContent = typeof text === 'string' ? text : '(unnamed)';
  row.append(name);
  if (end) row.append(end);
  return row;
}

/** The finished row's mark: the "check" icon in place of its last element. */
export function showRowDone(row: HTMLElement): void {
  const last = row.lastElementChild;
  const check = statusIcon('check');
  if (last && last.getAttribute('slot') === 'end-icon') last.replaceWith(check);
  else row.append(check);
}
