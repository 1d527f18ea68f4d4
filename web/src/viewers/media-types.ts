// A decrypted file arrives as a blob without a type. Viewers hand it to the engine with the type
// its name implies: an SVG shown through an untyped object URL is not drawn as an image, and the
// media engine picks its demuxer by the type it is given.
import { MIME_BY_EXTENSION } from '../vault/mime';

// Kinds the file manager routes to a viewer that the sharing table does not name, or names with
// a type the media engine does not recognise for playback.
const VIEWER_TYPES: Readonly<Record<string, string>> = {
  aac: 'audio/aac',
  m4a: 'audio/mp4',
  opus: 'audio/ogg; codecs=opus',
  mov: 'video/quicktime',
  mkv: 'video/x-matroska',
  avi: 'video/x-msvideo',
  flv: 'video/x-flv',
  wmv: 'video/x-ms-wmv',
  heic: 'image/heic',
  docx: 'application/vnd.openxmlformats-officedocument.wordprocessingml.document',
  doc: 'application/msword',
};

/** The lower-cased letters after the last ".", or "" when the name has no extension. */
export function extensionOf(name: string): string {
  const dot = name.lastIndexOf('.');
  return dot >= 0 ? name.slice(dot + 1).toLowerCase() : '';
}

/** The MIME type a name implies, or "" when its extension is not known. */
export function typeForName(name: string): string {
  const extension = extensionOf(name);
  return VIEWER_TYPES[extension] ?? MIME_BY_EXTENSION[extension] ?? '';
}

/** The same bytes typed by the name (a slice shares the bytes, it does not copy them). */
export function typedBlob(blob: Blob, name: string): Blob {
  const type = typeForName(name);
  return type && blob.type !== type ? blob.slice(0, blob.size, type) : blob;
}
