// The file kinds an upload is sent with (file_type), by extension first and then by MIME type.

export const FILE_CATEGORIES = {
  photo: ['jpg', 'jpeg', 'png', 'gif', 'bmp', 'tiff', 'webp', 'svg'],
  video: ['mp4', 'avi', 'mov', 'mkv', 'flv', 'wmv'],
  audio: ['mp3', 'wav', 'aac', 'flac', 'ogg'],
  pdf: ['pdf'],
  document: ['doc', 'docx', 'txt'],
  spreadsheet: ['xls', 'xlsx'],
  presentation: ['ppt', 'pptx'],
  archive: ['zip', 'rar', '7z', 'tar', 'gz'],
} as const;

export type FileCategory = keyof typeof FILE_CATEGORIES | 'generic';

/** The text after the last dot in lower case; the whole name when it has no dot. */
export function extensionOf(name: string): string {
  return name.slice(name.lastIndexOf('.') + 1).toLowerCase();
}

export function categoryOfExtension(extension: string): keyof typeof FILE_CATEGORIES | null {
  const wanted = extension.toLowerCase();
  if (wanted === '') return null;
  for (const [key, list] of Object.entries(FILE_CATEGORIES)) {
    if ((list as readonly string[]).includes(wanted)) return key as keyof typeof FILE_CATEGORIES;
  }
  return null;
}

const BY_MIME: Record<string, FileCategory> = {
  'application/pdf': 'pdf',
  'application/vnd.openxmlformats-officedocument.wordprocessingml.document': 'document',
  'text/plain': 'document',
  'application/msword': 'document',
  'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet': 'spreadsheet',
  'application/vnd.ms-excel': 'spreadsheet',
  'application/vnd.openxmlformats-officedocument.presentationml.presentation': 'presentation',
  'application/vnd.ms-powerpoint': 'presentation',
  'application/zip': 'archive',
  'application/x-rar-compressed': 'archive',
  'application/x-7z-compressed': 'archive',
};

export function fileCategory(
  file: { name: string; type?: string } | null | undefined,
): FileCategory {
  if (!file) return 'generic';
  const byExtension = categoryOfExtension(extensionOf(file.name));
  if (byExtension) return byExtension;
  const type = file.type ?? '';
  if (type === '') return 'generic';
  if (type.startsWith('image/')) return 'photo';
  if (type.startsWith('video/')) return 'video';
  if (type.startsWith('audio/')) return 'audio';
  return BY_MIME[type] ?? 'generic';
}
