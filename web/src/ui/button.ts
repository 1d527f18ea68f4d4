// A button made with plain document calls, for the dialogs, overlays, toasts and rows that
// modules outside components build: its classes, an icon and a text, its accessible name and
// tooltip, a slot, data attributes and a click handler. Everything else is the caller's.
import { iconElement } from './icons';

export interface ButtonParts {
  className: string;
  text?: string;
  /** An icon of ./icons.ts before the text, at the given size in pixels. */
  icon?: readonly [name: string, size: number];
  /** The accessible name (aria-label). */
  label?: string;
  title?: string;
  slot?: string;
  /** Data attributes by their dataset names. */
  data?: Readonly<Record<string, string>>;
  onClick?: (event: MouseEvent) => void;
}

export function makeButton(parts: ButtonParts): HTMLButtonElement {
  const button = document.createElement('button');
  button.type = 'button';
  button.className = parts.className;
  if (parts.slot) button.slot = parts.slot;
  if (parts.label) button.setAttribute('aria-label', parts.label);
  if (parts.title) button.title = parts.title;
  for (const [name, value] of Object.entries(parts.data ?? {})) button.dataset[name] = value;
  const svg = parts.icon ? iconElement(parts.icon[0], parts.icon[1]) : null;
  if (svg) button.append(svg);
  if (parts.text !== undefined) button.append(parts.text);
  if (parts.onClick) button.addEventListener('click', parts.onClick);
  return button;
}
