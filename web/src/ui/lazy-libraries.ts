// Heavy libraries loaded on their first use only: each loader starts its import once per page
// life and hands every later caller the same promise (a failed load is not tried again). Their
// code is a build asset served from the application's own files.
import pdfWorkerUrl from 'pdfjs-dist/build/pdf.worker.min.mjs?url';

type PdfJs = typeof import('pdfjs-dist');
type MediaParser = Pick<typeof import('music-metadata'), 'parseBlob'>;
type RichTextEditor = typeof import('quill').default;
type DocxWriter = typeof import('docx');
type DocxReader = Pick<typeof import('mammoth'), 'extractRawText'>;

let pdf: Promise<PdfJs> | undefined;
let media: Promise<MediaParser> | undefined;
let richText: Promise<RichTextEditor> | undefined;
let docxWriter: Promise<DocxWriter> | undefined;
let docxReader: Promise<DocxReader> | undefined;

export function loadPdfRenderer(): Promise<PdfJs> {
  pdf ??= (async () => {
    const [lib] = await Promise.all([
      import('pdfjs-dist'),
      import('pdfjs-dist/web/pdf_viewer.css'),
    ]);
    lib.GlobalWorkerOptions.workerSrc = pdfWorkerUrl;
    return lib;
  })();
  return pdf;
}

export function loadMediaParser(): Promise<MediaParser> {
  media ??= import('music-metadata').then((lib) => ({ parseBlob: lib.parseBlob }));
  return media;
}

export function loadRichTextEditor(): Promise<RichTextEditor> {
  richText ??= Promise.all([import('quill'), import('quill/dist/quill.snow.css')]).then(
    ([lib]) => lib.default,
  );
  return richText;
}

export function loadDocxWriter(): Promise<DocxWriter> {
  docxWriter ??= import('docx');
  return docxWriter;
}

export function loadDocxReader(): Promise<DocxReader> {
  docxReader ??= import('mammoth').then((lib) => ({
    extractRawText: (lib.default ?? lib).extractRawText,
  }));
  return docxReader;
}

// The animation player is the shell's, shared with the landing page and the status pictures.
export { loadAnimationPlayer } from './animation-player';
