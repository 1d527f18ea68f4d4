// The MIME type a shared file is handed over with: by its extension when it is a known one, else
// by its content through the file-type library, which is loaded only for that case.

export const MIME_BY_EXTENSION: Readonly<Record<string, string>> = {
  pdf: 'application/pdf',
  flac: 'audio/flac',
  m4a: 'audio/x-m4a',
  mp3: 'audio/mpeg',
  oga: 'audio/ogg',
  ogg: 'audio/ogg',
  opus: 'audio/ogg',
  wav: 'audio/wav',
  weba: 'audio/webm',
  avif: 'image/avif',
  bmp: 'image/bmp',
  gif: 'image/gif',
  ico: 'image/x-icon',
  jfif: 'image/jpeg',
  jpeg: 'image/jpeg',
  jpg: 'image/jpeg',
  pjp: 'image/jpeg',
  pjpeg: 'image/jpeg',
  png: 'image/png',
  svg: 'image/svg+xml',
  svgz: 'image/svg+xml',
  tif: 'image/tiff',
  tiff: 'image/tiff',
  webp: 'image/webp',
  xbm: 'image/x-xbitmap',
  css: 'text/css',
  csv: 'text/csv',
  ehtml: 'text/html',
  htm: 'text/html',
  html: 'text/html',
  shtm: 'text/html',
  shtml: 'text/html',
  text: 'text/plain',
  txt: 'text/plain',
  m4v: 'video/mp4',
  mp4: 'video/mp4',
  mpeg: 'video/mpeg',
  mpg: 'video/mpeg',
  ogm: 'video/ogg',
  ogv: 'video/ogg',
  webm: 'video/webm',
};

export type DetectType = (blob: Blob) => Promise<{ mime: string } | undefined>;

const detectByContent: DetectType = async (blob) =>
  (await import('file-type/core')).fileTypeFromBlob(blob);

export async function mimeForFileName(
  name: string,
  blob: Blob,
  detect: DetectType = detectByContent,
): Promise<string> {
  const dot = name.lastIndexOf('.');
  const extension = dot >= 0 ? name.slice(dot + 1).toLowerCase() : null;
  if (extension !== null) {
    const known = MIME_BY_EXTENSION[extension];
    if (known) return known;
    console.log(
      `No MIME type found for extension: .${extension}. Using file-type library as fallback.`,
    );
  }
  const found = await detect(blob).catch(() => undefined);
  return found?.mime ?? 'application/octet-stream';
}
