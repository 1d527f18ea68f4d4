// The image viewer: the decrypted file, typed by its name, shown to fit the screen.
import type { FileRecord } from '../crypto/chat-db-types';
import { englishOnly, openWholeFileViewer, showInStage, type ViewerTr } from './viewer-frame';

/** Resolves once the image has decoded; an undecodable image is a failure, not a broken picture. */
export function imageLoaded(image: HTMLImageElement, url: string): Promise<void> {
  return new Promise((resolve, reject) => {
    image.onload = () => resolve();
    image.onerror = () => reject(new Error('Image failed to decode'));
    image.src = url;
  });
}

export function openImagePreviewDialog(
  record: FileRecord,
  tr: ViewerTr = englishOnly,
): Promise<void> {
  return openWholeFileViewer(record, tr, {
    dialogId: 'image-viewer-dialog',
    title: tr('image_preview_title', 'Image Preview'),
    withFullscreen: false,
    errorLabel: 'Image Viewer Error',
    errorPrefix: tr('image_load_error', 'Error loading image: '),
    show: async (opening, frame, blob, name) => {
      const image = document.createElement('img');
      image.className = 'max-h-full max-w-full object-contain';
      image.alt = name;
      image.dataset.viewerImage = '';
      await imageLoaded(image, opening.objectUrl(blob));
      if (opening.closed()) return;
      showInStage(frame, image, blob, name || 'preview.png');
    },
  });
}
