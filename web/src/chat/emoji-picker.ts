// The emoji picker of the message form: the emoji-picker-element component, loaded on first use,
// fed from the emoji data file embedded with the application, its colour scheme following the
// document's theme.
import emojiDataUrl from 'emoji-picker-element-data/en/emojibase/data.json?url';

export const EMOJI_PICKER_ID = 'emoji_picker';

/** "dark" or "light" as the document's data-theme says, else "auto". */
export function pickerTheme(theme: string | null): 'dark' | 'light' | 'auto' {
  const lower = (theme ?? '').toLowerCase();
  if (lower.includes('dark')) return 'dark';
  if (lower.includes('light')) return 'light';
  return 'auto';
}

/** A new picker element that hands each chosen emoji's character to `onEmoji`. */
export async function createEmojiPicker(onEmoji: (unicode: string) => void): Promise<HTMLElement> {
  const { Picker } = await import('emoji-picker-element');
  const picker = new Picker({ dataSource: emojiDataUrl });
  picker.id = EMOJI_PICKER_ID;
  picker.className = pickerTheme(document.documentElement.getAttribute('data-theme'));
  picker.addEventListener('emoji-click', (event) => {
    if (event.detail.unicode) onEmoji(event.detail.unicode);
  });
  return picker;
}
