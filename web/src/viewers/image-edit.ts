// The image editor's state and arithmetic apart from its dialog: sizes, output type and name,
// the crop rectangle, and brightness and contrast worked on the pixels themselves for engines
// whose canvas has no working drawing filter.

import type { SingleUploadTexts } from '../vault/upload';

/** The failure texts of the image editor's and the playlists' uploads. */
export const IMAGE_UPLOAD_TEXTS: SingleUploadTexts = {
  init: (status) => `upload_init ${status}`,
  storage: (status) => `s3 ${status}`,
  network: 's3 network error',
  complete: (status) => `upload_complete ${status}`,
};

export interface CropRect {
  x: number;
  y: number;
  w: number;
  h: number;
}

export interface ImageEditState {
  rotation: 0 | 90 | 180 | 270;
  flipX: boolean;
  flipY: boolean;
  brightness: number;
  contrast: number;
  crop: CropRect | null;
  naturalW: number;
  naturalH: number;
}

export const SCREEN_MAX = 1400;
export const EXPORT_MAX = 4096;
export const EXPORT_QUALITY = 0.92;
export const MIN_CROP = 6;

export function freshState(naturalW: number, naturalH: number): ImageEditState {
  return {
    rotation: 0,
    flipX: false,
    flipY: false,
    brightness: 100,
    contrast: 100,
    crop: null,
    naturalW,
    naturalH,
  };
}

export const rotateLeft = (r: ImageEditState['rotation']) =>
  ((r - 90 + 360) % 360) as ImageEditState['rotation'];
export const rotateRight = (r: ImageEditState['rotation']) =>
  ((r + 90) % 360) as ImageEditState['rotation'];

/** The crop's size (or the natural size), turned when the rotation is a quarter turn. */
export function outputSize(state: ImageEditState): { w: number; h: number } {
  const w = state.crop?.w ?? state.naturalW;
  const h = state.crop?.h ?? state.naturalH;
  return state.rotation === 90 || state.rotation === 270 ? { w: h, h: w } : { w, h };
}

/** A size scaled down so its longer side is at most `max`, never up, in whole pixels. */
export function capSize(size: { w: number; h: number }, max: number): { w: number; h: number } {
  const factor = Math.min(1, max / Math.max(size.w, size.h));
  return {
    w: Math.max(1, Math.round(size.w * factor)),
    h: Math.max(1, Math.round(size.h * factor)),
  };
}

/** The type an edited image is written as, by the opened file's extension. */
export function exportType(name: string): string {
  const dot = name.lastIndexOf('.');
  const extension = dot >= 0 ? name.slice(dot + 1).toLowerCase() : '';
  if (extension === 'jpg' || extension === 'jpeg') return 'image/jpeg';
  if (extension === 'webp') return 'image/webp';
  return 'image/png';
}

/** " (edited)" before the last "." (at the end when there is none, or it is the first character). */
export function editedName(name: string): string {
  const base = name || 'image.png';
  const dot = base.lastIndexOf('.');
  return dot <= 0 ? `${base} (edited)` : `${base.slice(0, dot)} (edited)${base.slice(dot)}`;
}

const EXTENSION_OF_TYPE: Readonly<Record<string, string>> = {
  'image/jpeg': '.jpg',
  'image/png': '.png',
  'image/webp': '.webp',
};

/**
 * The saved file's name for the type the engine really wrote: an engine without a WebP encoder
 * writes PNG, and a ".webp" name would then lie about the bytes.
 */
export function nameForWrittenType(name: string, asked: string, written: string): string {
  if (written === asked || !EXTENSION_OF_TYPE[written]) return name;
  const dot = name.lastIndexOf('.');
  return `${dot > 0 ? name.slice(0, dot) : name}${EXTENSION_OF_TYPE[written]}`;
}

/** A selection in displayed pixels as fractions of the displayed canvas, or null when too small. */
export function selectionFractions(
  start: { x: number; y: number },
  end: { x: number; y: number },
  shown: { w: number; h: number },
): CropRect | null {
  const x = Math.max(0, Math.min(start.x, end.x));
  const y = Math.max(0, Math.min(start.y, end.y));
  const w = Math.min(Math.abs(end.x - start.x), shown.w);
  const h = Math.min(Math.abs(end.y - start.y), shown.h);
  if (w < MIN_CROP || h < MIN_CROP) return null;
  return { x: x / shown.w, y: y / shown.h, w: w / shown.w, h: h / shown.h };
}

/** The pixel rectangle of fractions on a canvas of the given size. */
export function pixelRect(fractions: CropRect, width: number, height: number): CropRect {
  const x = Math.round(fractions.x * width);
  const y = Math.round(fractions.y * height);
  return {
    x,
    y,
    w: Math.max(1, Math.min(width - x, Math.round(fractions.w * width))),
    h: Math.max(1, Math.min(height - y, Math.round(fractions.h * height))),
  };
}

/** The drawing filter text of a state. */
export const filterText = (state: Pick<ImageEditState, 'brightness' | 'contrast'>) =>
  `brightness(${state.brightness}%) contrast(${state.contrast}%)`;

/**
 * Brightness then contrast on RGBA pixels in place, as the drawing filter of the same text works:
 * each colour channel is multiplied by brightness ÷ 100, then moved away from (or towards) the
 * middle grey by contrast ÷ 100; alpha stays.
 */
export function adjustPixels(data: Uint8ClampedArray, brightness: number, contrast: number): void {
  if (brightness === 100 && contrast === 100) return;
  const b = brightness / 100;
  const c = contrast / 100;
  const table = new Uint8ClampedArray(256);
  for (let v = 0; v < 256; v++)
    table[v] = Math.round(((Math.min(255, v * b) / 255 - 0.5) * c + 0.5) * 255);
  for (let i = 0; i < data.length; i += 4) {
    data[i] = table[data[i]!]!;
    data[i + 1] = table[data[i + 1]!]!;
    data[i + 2] = table[data[i + 2]!]!;
  }
}
