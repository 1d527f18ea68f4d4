// Heavy libraries loaded on their first use only: each loader starts its import once per page
// life and hands every later caller the same promise (a failed load is not tried again). Their
// code is a build asset served from the application's own files.
import pdfWorkerUrl from 'pdfjs-dist/build/pdf.worker.min.mjs?url';

type PdfJs = typeof import('pdfjs-dist');
type MediaParser = Pick<typeof import('music-metadata'), 'parseBlob'>;

let pdf: Promise<PdfJs> | undefined;
let media: Promise<MediaParser> | undefined;

export function loadPdfRenderer(): Promise<PdfJs> {
  pdf ??= (async () => {
    const [lib] = await Promise.all([import('pdfjs-dist'), import('pdfjs-dist/web/pdf_viewer.css')]);
    lib.GlobalWorkerOptions.workerSrc = pdfWorkerUrl;
    return lib;
  })();
  return pdf;
}

export function loadMediaParser(): Promise<MediaParser> {
  media ??= import('music-metadata').then((lib) => ({ parseBlob: lib.parseBlob }));
  return media;
}

// The animation player is the shell's, shared with the landing page and the status pictures.
export { loadAnimationPlayer } from '../shell/animation-player';
