// Heavy libraries loaded on their first use only: each loader starts its import once per page
// life and hands every later caller the same promise (a failed load is not tried again). Their
// code and the player's WebAssembly are build assets served from the application's own files.
import pdfWorkerUrl from 'pdfjs-dist/build/pdf.worker.min.mjs?url';

type PdfJs = typeof import('pdfjs-dist');
type MediaParser = Pick<typeof import('music-metadata'), 'parseBlob'>;
type AnimationPlayer = typeof import('@lottiefiles/dotlottie-web').DotLottie;

const dotLottieWasmUrl = new URL('../../node_modules/@lottiefiles/dotlottie-web/dist/dotlottie-player.wasm', import.meta.url).href;

let pdf: Promise<PdfJs> | undefined;
let media: Promise<MediaParser> | undefined;
let animation: Promise<AnimationPlayer> | undefined;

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

export function loadAnimationPlayer(): Promise<AnimationPlayer> {
  animation ??= import('@lottiefiles/dotlottie-web').then((lib) => {
    lib.DotLottie.setWasmUrl(dotLottieWasmUrl);
    return lib.DotLottie;
  });
  return animation;
}
