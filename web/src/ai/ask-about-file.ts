// The hand-off's writer: the file manager's "Ask AI about this" decrypts a text file and hands
// its text (at most 40000 characters) to the chat page through the in-memory slot.
import { closeAllDialogs } from '../ui/open-dialog';
import { displayMessage } from '../ui/toast';
import { fetchAndDecryptFile } from '../vault/fetch';
import { setAiHandoff } from './handoff';

export const HANDOFF_LIMIT = 40000;
export const HANDOFF_TRUNCATED = '\n\n[…file truncated to 40k chars for analysis]';

export function handoffText(text: string): string {
  return text.length > HANDOFF_LIMIT ? text.slice(0, HANDOFF_LIMIT) + HANDOFF_TRUNCATED : text;
}

export async function askAiAboutFile(
  record: { FileId: string; Filename: string },
  navigate: ((path: string) => void) | undefined,
  decrypt: typeof fetchAndDecryptFile = fetchAndDecryptFile,
): Promise<void> {
  try {
    const { decryptedBlob } = await decrypt(record);
    setAiHandoff({
      fileName: record.Filename,
      contentPreview: handoffText(await decryptedBlob.text()),
    });
    closeAllDialogs();
    if (navigate) navigate('/ai/chat');
    else location.assign('/ai/chat');
  } catch (error) {
    console.error('Ask AI failed to load file:', error);
    displayMessage('Could not load this file for AI analysis.');
  }
}
