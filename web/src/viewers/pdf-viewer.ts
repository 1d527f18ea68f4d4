// The PDF viewer: one page at a time, fitted to the dialog, with page navigation. Pages are drawn
// at the screen's pixel density so text stays sharp on dense screens.
import { saveToDevice } from '../ui/save-to-device';
import { displayMessage, showActionToast } from '../ui/toast';
import { fetchAndDecryptFile } from '../vault/fetch';
import { loadPdfRenderer } from '../ui/lazy-libraries';
import type { FileRecord } from '../crypto/chat-db-types';
import { extensionOf } from './media-types';
import {
  button,
  messageOf,
  openViewer,
  viewerFrame,
  englishOnly,
  type ViewerTr,
} from './viewer-frame';

export const MIN_PDF_SCALE = 0.5;

/** The fitting scale: the smaller of the width and height ratios, never below 0.5. */
export function fitScale(
  areaWidth: number,
  areaHeight: number,
  pageWidth: number,
  pageHeight: number,
): number {
  return Math.max(MIN_PDF_SCALE, Math.min(areaWidth / pageWidth, areaHeight / pageHeight));
}

/** The page a typed value asks for, or null when it is not a whole number from 1 to the count. */
export function pageFromInput(value: string, count: number): number | null {
  const text = value.trim();
  if (!/^\d+$/.test(text)) return null;
  const page = Number(text);
  return page >= 1 && page <= count ? page : null;
}

export async function openPdfViewerDialog(
  record: FileRecord,
  tr: ViewerTr = englishOnly,
): Promise<void> {
  const opening = await openViewer('pdf-viewer-dialog');
  if (!opening) return;
  const frame = viewerFrame(
    opening,
    record.Filename || tr('pdf_preview_title', 'Preview PDF'),
    false,
    tr,
  );
  let bytes: Uint8Array | null = null;
  let name = record.Filename;
  try {
    const file = await fetchAndDecryptFile(record, null, opening.signal);
    name = file.decryptedFilename;
    // Kinds go by the name whatever its letter case: the file manager routes "REPORT.PDF" here.
    if (extensionOf(name) !== 'pdf')
      throw new Error(tr('pdf_only', 'Only PDF files are supported.'));
    bytes = new Uint8Array(await file.decryptedBlob.arrayBuffer());
    if (opening.closed()) return;
    const saved = bytes;
    frame.download.onclick = () => void saveToDevice(saved, name);
    frame.download.disabled = false;
    const pdfjs = await loadPdfRenderer();
    // The renderer takes the buffer over; the download keeps its own copy.
    const doc = await pdfjs.getDocument({ data: bytes.slice() }).promise;
    if (opening.closed()) {
      void doc.destroy();
      return;
    }
    opening.onClosed(() => void doc.destroy());
    const count = doc.numPages;
    let current = 1;
    let scale = 1;

    const nav = document.createElement('div');
    nav.className = 'flex items-center justify-center gap-2 py-2';
    nav.dataset.pdfNav = '';
    const back = button(tr('pdf_back', 'Back'), null, () => current > 1 && void show(current - 1));
    const field = document.createElement('input');
    field.type = 'number';
    field.min = '1';
    field.max = String(count);
    field.className = 'input input-bordered input-sm w-20 text-center';
    field.dataset.pdfPage = '';
    const total = document.createElement('span');
    total.textContent = ` / ${count}`;
    total.dataset.pdfCount = '';
    const next = button(tr('next', 'Next'), null, () => current < count && void show(current + 1));
    nav.append(back, field, total, next);
    frame.stage.before(nav);
    field.addEventListener('change', () => {
      const page = pageFromInput(field.value, count);
      if (page === null) field.value = String(current);
      else void show(page);
    });

    let drawing = Promise.resolve();
    const render = (pageNumber: number) =>
      (drawing = drawing.then(async () => {
        const page = await doc.getPage(pageNumber);
        if (opening.closed()) return;
        const viewport = page.getViewport({ scale });
        const ratio = window.devicePixelRatio || 1;
        const canvas = document.createElement('canvas');
        canvas.width = Math.floor(viewport.width * ratio);
        canvas.height = Math.floor(viewport.height * ratio);
        canvas.style.width = `${Math.floor(viewport.width)}px`;
        canvas.style.height = `${Math.floor(viewport.height)}px`;
        const ctx = canvas.getContext('2d')!;
        await page.render({
          canvas,
          canvasContext: ctx,
          viewport,
          transform: ratio === 1 ? undefined : [ratio, 0, 0, ratio, 0, 0],
        }).promise;
        if (opening.closed()) return;
        const holder = document.createElement('div');
        holder.className = 'flex justify-center';
        holder.dataset.pdfRendered = String(pageNumber);
        holder.append(canvas);
        frame.stage.replaceChildren(holder);
        field.value = String(current);
        back.disabled = current <= 1;
        next.disabled = current >= count;
      }));
    const show = (pageNumber: number) => {
      current = pageNumber;
      return render(pageNumber);
    };

    const first = (await doc.getPage(1)).getViewport({ scale: 1 });
    const fit = () => {
      const box = opening.dialog.querySelector('.modal-box') as HTMLElement;
      const used =
        (opening.block.firstElementChild as HTMLElement).offsetHeight + nav.offsetHeight + 32;
      scale = fitScale(box.clientWidth - 32, box.clientHeight - used, first.width, first.height);
      return render(current);
    };
    frame.progress.remove();
    const onResize = () => void fit();
    window.addEventListener('resize', onResize);
    opening.onClosed(() => window.removeEventListener('resize', onResize));
    await fit();
  } catch (error) {
    if (opening.closed()) return;
    console.error('PDF Viewer Error:', error);
    frame.progress.remove();
    if (bytes) {
      const saved = bytes;
      showActionToast(
        tr(
          'pdf_download_instead',
          'Failed to load the document preview. Do you want to download it instead?',
        ),
        tr('action_download', 'Download'),
        () => void saveToDevice(saved, name),
      );
    } else {
      displayMessage(
        `${tr('pdf_load_error', 'Failed to load the document preview: ')}${messageOf(error)}`,
      );
    }
    opening.close();
  }
}
