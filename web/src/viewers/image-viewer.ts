// The image viewer: the decrypted file, typed by its name, shown to fit the screen.
import { fetchAndDecryptFile } from '../vault/fetch';
import type { FileRecord } from '../crypto/chat-db-types';
import { typedBlob } from './media-types';
import {
  englishOnly,
  failOpening,
  openViewer,
  showInStage,
  viewerFrame,
  type ViewerTr,
} from './viewer-frame';

/** Resolves once the image has decoded; an undecodable image is a failure, not a broken picture. */
export function imageLoaded(image: HTMLImageElement, url: string): Promise<void> {
  return new Promise((resolve, reject) => {
    image.onload = () => resolve();
    image.onerror = () => reject(new Error('Image failed to decode'));
    image.src = url;
  });
}

export async function openImagePreviewDialog(
  record: FileRecord,
  tr: ViewerTr = englishOnly,
): Promise<void> {
  const opening = await openViewer('image-viewer-dialog');
  if (!opening) return;
  const frame = viewerFrame(opening, tr('image_preview_title', 'Image Preview'), false, tr);
  try {
    const file = await fetchAndDecryptFile(record, null, opening.signal);
    if (opening.closed()) return;
    const blob = typedBlob(file.decryptedBlob, file.decryptedFilename);
    const image = document.createElement('img');
    image.className = 'max-h-full max-w-full object-contain';
    image.alt = file.decryptedFilename;
    image.dataset.viewerImage = '';
    await imageLoaded(image, opening.objectUrl(blob));
    if (opening.closed()) return;
    showInStage(frame, image, blob, file.decryptedFilename || 'preview.png');
  } catch (error) {
    failOpening(
      opening,
      frame,
      'Image Viewer Error',
      error,
      tr('image_load_error', 'Error loading image: '),
    );
  }
}
