// The 160 x 160 JPEG previews of uploads, kept only on this device: images drawn to fit, the
// cover art of audio files, the first page of a PDF and an early frame of a video. A preview
// that fails only means the file has none.
import { extensionOf } from './categories';
import { loadMediaParser, loadPdfRenderer } from '../ui/lazy-libraries';

export const PREVIEW_SIZE = 160;

function canvasOf(
  size: number,
  fill: string,
): { canvas: HTMLCanvasElement; ctx: CanvasRenderingContext2D } {
  const canvas = document.createElement('canvas');
  canvas.width = size;
  canvas.height = size;
  const ctx = canvas.getContext('2d');
  if (!ctx) throw new Error('Canvas is not available');
  ctx.fillStyle = fill;
  ctx.fillRect(0, 0, size, size);
  return { canvas, ctx };
}

function readAsDataUrl(blob: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error ?? new Error('Could not read the file'));
    reader.readAsDataURL(blob);
  });
}

function drawCentred(
  ctx: CanvasRenderingContext2D,
  source: CanvasImageSource,
  width: number,
  height: number,
  size: number,
) {
  const scale = Math.min(size / width, size / height);
  const w = width * scale;
  const h = height * scale;
  ctx.drawImage(source, (size - w) / 2, (size - h) / 2, w, h);
}

export async function imageThumbnail(blob: Blob, size: number): Promise<string> {
  const url = await readAsDataUrl(blob);
  const image = new Image();
  await new Promise<void>((resolve, reject) => {
    image.onload = () => resolve();
    image.onerror = () => reject(new Error('Image could not be decoded'));
    image.src = url;
  });
  const { canvas, ctx } = canvasOf(size, '#000');
  ctx.imageSmoothingEnabled = true;
  ctx.imageSmoothingQuality = 'high';
  drawCentred(
    ctx,
    image,
    image.naturalWidth || image.width,
    image.naturalHeight || image.height,
    size,
  );
  return canvas.toDataURL('image/jpeg', 0.8);
}

export function videoThumbnail(file: Blob, size: number): Promise<string> {
  return new Promise((resolve, reject) => {
    const video = document.createElement('video');
    const url = URL.createObjectURL(file);
    const finish = (fn: () => void) => {
      URL.revokeObjectURL(url);
      video.removeAttribute('src');
      video.load();
      fn();
    };
    video.muted = true;
    video.playsInline = true;
    video.preload = 'metadata';
    video.crossOrigin = 'anonymous';
    video.onloadedmetadata = () => {
      const seek = () => {
        video.currentTime = Math.min(0.1, video.duration / 2);
      };
      try {
        seek();
      } catch {
        setTimeout(() => {
          try {
            seek();
          } catch (error) {
            finish(() => reject(error));
          }
        }, 50);
      }
    };
    video.onseeked = () => {
      if (!video.videoWidth || !video.videoHeight) {
        finish(() => reject(new Error('Video has no dimensions')));
        return;
      }
      try {
        const { canvas, ctx } = canvasOf(size, '#000');
        drawCentred(ctx, video, video.videoWidth, video.videoHeight, size);
        const data = canvas.toDataURL('image/jpeg', 0.7);
        finish(() => resolve(data));
      } catch (error) {
        finish(() => reject(error));
      }
    };
    video.onerror = () => finish(() => reject(new Error('Failed to decode video for preview')));
    video.src = url;
  });
}

async function pdfThumbnail(file: Blob, size: number): Promise<string> {
  const pdfjs = await loadPdfRenderer();
  const doc = await pdfjs.getDocument({ data: new Uint8Array(await file.arrayBuffer()) }).promise;
  try {
    const page = await doc.getPage(1);
    const base = page.getViewport({ scale: 1 });
    const viewport = page.getViewport({ scale: Math.min(size / base.width, size / base.height) });
    const { canvas, ctx } = canvasOf(size, '#fff');
    ctx.translate((size - viewport.width) / 2, (size - viewport.height) / 2);
    await page.render({ canvas, canvasContext: ctx, viewport }).promise;
    return canvas.toDataURL('image/jpeg', 0.7);
  } finally {
    void doc.destroy();
  }
}

async function audioArt(file: Blob, size: number): Promise<string | null> {
  const { parseBlob } = await loadMediaParser();
  const tags = await parseBlob(file);
  const picture = tags.common.picture?.[0];
  if (!picture) return null;
  return imageThumbnail(
    new Blob([picture.data as Uint8Array<ArrayBuffer>], { type: picture.format }),
    size,
  );
}

/** A failed preview leaves the file without one; `what` names the failure on the console. */
const noPreview = (what: string) => (error: unknown) => {
  console.error(what, error);
  return null;
};

/** The preview of a file as a JPEG data URL, or null when its kind has none or it fails. */
export async function makeUploadPreview(
  file: File,
  extension = extensionOf(file.name),
): Promise<string | null> {
  switch (extension) {
    case 'pdf':
      return pdfThumbnail(file, PREVIEW_SIZE).catch(noPreview('PDF preview failed'));
    case 'png':
    case 'jpg':
    case 'jpeg':
    case 'webp':
    case 'bmp':
    case 'svg':
      return imageThumbnail(file, PREVIEW_SIZE).catch(() => null);
    case 'mp3':
    case 'm4a':
    case 'opus':
      return audioArt(file, PREVIEW_SIZE).catch(noPreview('Audio art failed'));
    case 'mp4':
    case 'webm':
    case 'mov':
    case 'mkv':
    case 'm4v':
      return videoThumbnail(file, PREVIEW_SIZE).catch(noPreview('Video preview failed'));
    default:
      return null;
  }
}
