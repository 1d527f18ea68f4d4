// The kind of a record by its lower-cased name, for icons and for what opening it does.
import type { FileRecord } from './records';

export type Kind = 'folder' | 'image' | 'video' | 'audio' | 'archive' | 'pdf' | 'doc' | 'file';

const KINDS: ReadonlyArray<[Kind, string[]]> = [
  [
    'image',
    ['.jpg', '.jpeg', '.png', '.gif', '.webp', '.bmp', '.svg', '.avif', '.heic', '.tif', '.tiff'],
  ],
  ['video', ['.mp4', '.webm', '.mov', '.mkv', '.avi', '.flv', '.wmv', '.m4v']],
  ['audio', ['.mp3', '.wav', '.m4a', '.flac', '.ogg', '.opus', '.aac']],
  ['archive', ['.zip', '.rar', '.7z', '.tar', '.gz']],
  ['pdf', ['.pdf']],
  ['doc', ['.doc', '.docx', '.txt', '.rtf', '.odt', '.md']],
];

export const KIND_COLOURS: Record<Kind, string> = {
  folder: 'var(--color-primary)',
  image: '#22c55e',
  video: '#ef4444',
  audio: '#a855f7',
  archive: '#14b8a6',
  pdf: '#ef4444',
  doc: '#3b82f6',
  file: 'var(--color-base-content)',
};

export const endsWithAny = (name: string, list: readonly string[]) =>
  list.some((ext) => name.endsWith(ext));

export function kindOf(record: FileRecord): Kind {
  if (record.IsFolder) return 'folder';
  const name = (record.Filename ?? '').toLowerCase();
  for (const [kind, list] of KINDS) if (endsWithAny(name, list)) return kind;
  return 'file';
}

export const AUDIO_OPEN = ['.mp3', '.wav', '.ogg', '.m4a', '.opus', '.aac', '.flac'];
export const VIDEO_OPEN = ['.mp4', '.webm', '.mov', '.mkv', '.avi', '.flv', '.wmv', '.m4v'];
export const IMAGE_OPEN = ['.jpg', '.jpeg', '.png', '.gif', '.webp', '.bmp', '.svg'];
export const IMAGE_PREVIEW = [...IMAGE_OPEN, '.avif', '.tif', '.tiff', '.heic'];
export const PLAYLIST_AUDIO = ['.mp3', '.m4a', '.opus', '.wav', '.ogg', '.aac', '.flac'];

/** What a tap or click on a file opens (folders are listed instead). */
export type OpenAction = 'playlist' | 'editor' | 'audio' | 'video' | 'image' | 'pdf' | 'download';

export function openActionFor(record: FileRecord, view: 'grid' | 'list'): OpenAction {
  const name = (record.Filename ?? '').toLowerCase();
  if (view === 'list' && name.endsWith('.qvnpl')) return 'playlist';
  if (name.endsWith('.txt') || name.endsWith('.docx')) return 'editor';
  if (endsWithAny(name, AUDIO_OPEN)) return 'audio';
  if (endsWithAny(name, VIDEO_OPEN)) return 'video';
  if (endsWithAny(name, IMAGE_OPEN)) return 'image';
  if (name.endsWith('.pdf')) return 'pdf';
  return 'download';
}

/** The thumbnail: the "preview" member of upload metadata, when it parses as JSON. */
export function previewOf(record: FileRecord): string | null {
  const text = record.Metadata?.replaceAll('\\/', '/');
  if (!text || !text.startsWith('{')) return null;
  try {
    const preview = (JSON.parse(text) as { preview?: unknown }).preview;
    return typeof preview === 'string' && preview ? preview : null;
  } catch {
    console.log(`Preview error for ${record.Filename}`);
    return null;
  }
}
