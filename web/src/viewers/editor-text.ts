// The document editor's logic apart from its dialog: which files it edits, how their text maps to
// the editor's lines and back to a file, and where a saved copy goes.
import type { FileRecord } from '../crypto/chat-db-types';
import { extensionOf } from './media-types';

export type EditKind = 'text' | 'docx';
export type DocxWriter = Pick<
  typeof import('docx'),
  'Document' | 'Packer' | 'Paragraph' | 'TextRun'
>;

export const UNSUPPORTED_EDIT = 'Unsupported file type for editing.';

/** The kind of a name the editor opens and saves, whatever its letter case; null for others. */
export function editKind(name: string): EditKind | null {
  const extension = extensionOf(name);
  if (extension === 'txt') return 'text';
  if (extension === 'docx' || extension === 'doc') return 'docx';
  return null;
}

/**
 * A DOCX file's raw text as the editor's lines. The extraction ends every paragraph with a blank
 * line; one line per paragraph keeps empty paragraphs as empty lines.
 */
export function docxTextToLines(raw: string): string {
  return raw.replace(/\n\n$/, '').replace(/\n\n/g, '\n');
}

/** The editor's text without the final line break the editor always keeps. */
export function editorText(text: string): string {
  return text.endsWith('\n') ? text.slice(0, -1) : text;
}

/** The file written back: plain text for ".txt", a DOCX of one paragraph per line otherwise. */
export async function editedBlob(
  name: string,
  text: string,
  writer: () => Promise<DocxWriter>,
): Promise<Blob> {
  const kind = editKind(name);
  if (kind === 'text') return new Blob([text], { type: 'text/plain' });
  if (kind !== 'docx') throw new Error(UNSUPPORTED_EDIT);
  const { Document, Packer, Paragraph, TextRun } = await writer();
  const children = text.split('\n').map((line) => new Paragraph({ children: [new TextRun(line)] }));
  const doc = new Document({ sections: [{ children }] });
  return Packer.toBlob(doc);
}

/** The saved copy's folder: the record's, else its cached record's, else the open folder. */
export function targetFolder(record: FileRecord, cached: FileRecord[], current: string): string {
  if (record.FileLocation) return record.FileLocation;
  return cached.find((r) => r.FileId === record.FileId)?.FileLocation || current;
}
