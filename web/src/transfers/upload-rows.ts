// The rows of the upload list (the download list shares them): a lead element, a thumbnail or
// kind icon, the name and an end element (a status icon or a progress ring); Stop, Pause and
// Resume buttons in the row's icon slot. Plain document calls: rows outlive any component.
import { iconElement } from '../ui/icons';
import { loadAnimationPlayer } from '../ui/lazy-libraries';

export type RowState = 'pending' | 'active' | 'complete' | 'paused' | 'cancelled' | 'error';
export type StatusKind = 'cancel' | 'check' | 'pending' | 'paused' | 'error';

export const SUCCESS_ANIMATION = '/animations/Ckh0StxV4N.lottie';

const STATUS_COLOURS: Record<StatusKind, string> = {
  cancel: 'indianred',
  check: 'forestgreen',
  pending: 'slategrey',
  paused: 'goldenrod',
  error: 'orangered',
};

function slotted<T extends Element>(element: T, slot: string): T {
  element.setAttribute('slot', slot);
  return element;
}

export function statusIcon(kind: string): HTMLElement {
  const known = (kind in STATUS_COLOURS ? kind : 'error') as StatusKind;
  const holder = slotted(document.createElement('span'), 'end-icon');
  holder.className = 'upload-status-icon inline-flex';
  holder.dataset.status = known;
  holder.style.color = STATUS_COLOURS[known];
  const svg = iconElement(known, 28);
  if (svg) holder.append(svg);
  return holder;
}

export interface ProgressRing extends HTMLElement {
  value: number | null;
}

/** A radial progress: spinning until a value is set; value v <= 1 means v x 100 percent. */
export function createProgressRing(
  slot = 'end-icon',
  size = '1.5rem',
  thickness = '3px',
): ProgressRing {
  const ring = slotted(document.createElement('div'), slot) as unknown as ProgressRing;
  ring.className = 'radial-progress upload-progress-ring text-primary';
  ring.setAttribute('role', 'progressbar');
  ring.style.setProperty('--size', size);
  ring.style.setProperty('--thickness', thickness);
  const show = () => {
    const raw = ring.getAttribute('value');
    const v = raw === null ? NaN : Number(raw);
    if (!Number.isFinite(v)) {
      ring.classList.add('animate-spin');
      ring.style.setProperty('--value', '30');
      ring.dataset.percent = '';
      ring.removeAttribute('aria-valuenow');
      return;
    }
    const percent = Math.max(0, Math.min(100, Math.round(v <= 1 ? v * 100 : v)));
    ring.classList.remove('animate-spin');
    ring.style.setProperty('--value', String(percent));
    ring.dataset.percent = String(percent);
    ring.setAttribute('aria-valuenow', String(percent));
  };
  Object.defineProperty(ring, 'value', {
    get: () => (ring.hasAttribute('value') ? Number(ring.getAttribute('value')) : null),
    set: (v: number | null) =>
      v === null ? ring.removeAttribute('value') : ring.setAttribute('value', String(v)),
  });
  new MutationObserver(show).observe(ring, { attributes: true, attributeFilter: ['value'] });
  show();
  return ring;
}

function roundButton(
  label: string,
  colour: string,
  icon: string,
  onClick: (event: MouseEvent) => void,
): HTMLButtonElement {
  const button = slotted(document.createElement('button'), 'icon');
  button.type = 'button';
  button.className = 'btn btn-circle btn-ghost btn-xs';
  button.setAttribute('aria-label', label);
  button.title = label;
  button.dataset.rowAction = label.toLowerCase();
  button.style.color = colour;
  const svg = iconElement(icon, 18);
  if (svg) button.append(svg);
  button.addEventListener('click', onClick);
  return button;
}

export const createStopButton = (onClick: (event: MouseEvent) => void) =>
  roundButton('Stop', 'indianred', 'stop', onClick);
export const createPauseButton = (onClick: (event: MouseEvent) => void) =>
  roundButton('Pause', 'goldenrod', 'pause', onClick);
export const createResumeButton = (onClick: (event: MouseEvent) => void) =>
  roundButton('Resume', 'seagreen', 'play-arrow', onClick);

export interface RowItem {
  name?: unknown;
  Filename?: unknown;
}

export function createUploadRow(
  item: RowItem,
  isFolder: boolean,
  index: number,
  endElement?: Element | null,
  leadElement?: Element | null,
  previewUrl?: string | null,
): HTMLElement {
  const row = document.createElement('div');
  row.className = 'upload-list-item fade-in flex items-center gap-2 rounded-box p-2';
  row.style.animationDelay = `${index * 0.1}s`;
  if (leadElement) row.append(leadElement);
  if (previewUrl) {
    row.append(thumbnailImage(previewUrl));
  } else {
    const icon = document.createElement('span');
    icon.className = 'upload-row-icon inline-flex';
    icon.dataset.thumb = 'fallback';
    icon.style.color = isFolder ? 'orange' : 'dodgerblue';
    const svg = iconElement(isFolder ? 'folder' : 'file', 28);
    if (svg) icon.append(svg);
    row.append(icon);
  }
  const name = document.createElement('span');
  name.className = 'upload-row-name min-w-0 flex-1 truncate';
  const text =
    typeof item.name === 'string'
      ? item.name
      : typeof item.Filename === 'string'
        ? item.Filename
        : '(unnamed)';
  name.textContent = text;
  name.title = text;
  row.dataset.uploadName = text;
  row.append(name);
  if (endElement) row.append(endElement);
  return row;
}

export function thumbnailImage(url: string): HTMLImageElement {
  const image = document.createElement('img');
  image.className = 'upload-row-thumb h-8 w-8 rounded object-cover';
  image.loading = 'lazy';
  image.decoding = 'async';
  image.src = url;
  image.dataset.thumb = 'preview';
  return image;
}

export function setRowState(row: HTMLElement, state: RowState): void {
  row.dataset.state = state;
}

export function setRowEndIcon(row: HTMLElement, element: Element | null): void {
  row.querySelector(':scope > [slot="end-icon"]')?.remove();
  if (element) row.append(element);
}

export function setRowIconButton(row: HTMLElement, button: Element | null): void {
  row.querySelector(':scope > [slot="icon"]')?.remove();
  if (button) row.prepend(button);
}

/** Plays the success animation in place of the row's last element, then leaves the check. */
export function showRowDone(row: HTMLElement): void {
  const check = () => setRowEndIcon(row, statusIcon('check'));
  const canvas = slotted(document.createElement('canvas'), 'end-icon');
  canvas.width = 40;
  canvas.height = 40;
  canvas.style.width = '40px';
  canvas.style.height = '40px';
  canvas.dataset.successAnimation = '';
  row.lastElementChild?.remove();
  row.append(canvas);
  loadAnimationPlayer()
    .then((DotLottie) => {
      const player = new DotLottie({ canvas, src: SUCCESS_ANIMATION, autoplay: true, loop: false });
      const done = () => {
        player.destroy();
        if (canvas.isConnected) check();
      };
      player.addEventListener('complete', done);
      player.addEventListener('loadError', done);
    })
    .catch(() => {
      if (canvas.isConnected) check();
    });
}
