// The shell's page-side dialog module: native open, save and message dialogs.
import { invoke } from './core';

export interface OpenDialogOptions {
  title?: string;
  defaultPath?: string;
  directory?: boolean;
  multiple?: boolean;
}

export interface SaveDialogOptions {
  title?: string;
  defaultPath?: string;
}

export type MessageKind = 'info' | 'warning' | 'error';

export interface MessageDialogOptions {
  title?: string;
  kind?: MessageKind;
  okLabel?: string;
  cancelLabel?: string;
}

/** The picked path (or paths with `multiple`), or null when the user cancelled. */
export function open(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  return invoke('plugin:dialog|open', { options });
}

/** The chosen path, or null when the user cancelled. */
export function save(options: SaveDialogOptions = {}): Promise<string | null> {
  return invoke('plugin:dialog|save', { options });
}

/**
 * Shows a message. With `cancelLabel` the dialog has two buttons and answers whether the first
 * (OK) was chosen; without, it answers once the user closed it.
 */
export async function message(text: string, options: MessageDialogOptions = {}): Promise<boolean> {
  const answer = await invoke<string | boolean | null>('plugin:dialog|message', {
    message: text,
    ...options,
  });
  return answer === true || answer === 'Ok' || answer === options.okLabel;
}
