// The image editor: rotate, flip, crop, brightness and contrast of a JPEG, PNG or WebP image of
// the vault, saved as a new image beside the opened one.
import type { FileRecord } from '../crypto/chat-db-types';
import { makeButton } from '../ui/button';
import { openDialog } from '../ui/open-dialog';
import { displayMessage } from '../ui/toast';
import { fetchAndDecryptFile } from '../vault/fetch';
import { uploadSingleEncrypted } from '../vault/upload';
import type { ViewerHost } from './host';
import {
  adjustPixels,
  capSize,
  editedName,
  EXPORT_MAX,
  EXPORT_QUALITY,
  exportType,
  filterText,
  freshState,
  IMAGE_UPLOAD_TEXTS,
  nameForWrittenType,
  outputSize,
  pixelRect,
  rotateLeft,
  rotateRight,
  SCREEN_MAX,
  selectionFractions,
  type ImageEditState,
} from './image-edit';
import { imageLoaded } from './image-viewer';
import { typedBlob } from './media-types';
import { messageOf, rangeInput } from './viewer-frame';

type Source = HTMLImageElement | HTMLCanvasElement;

let filterWorks: boolean | undefined;

/**
 * Whether the canvas applies its drawing filter: some engines lack the property, others keep the
 * text without applying it. Probed once by drawing through a filter and reading the pixel back.
 */
export function canvasFilterWorks(): boolean {
  if (filterWorks !== undefined) return filterWorks;
  const probe = document.createElement('canvas');
  probe.width = probe.height = 1;
  const ctx = probe.getContext('2d', { willReadFrequently: true });
  filterWorks = false;
  if (!ctx || !('filter' in ctx)) return filterWorks;
  ctx.filter = 'brightness(50%)';
  ctx.fillStyle = '#ffffff';
  ctx.fillRect(0, 0, 1, 1);
  const red = ctx.getImageData(0, 0, 1, 1).data[0]!;
  filterWorks = red > 100 && red < 156;
  return filterWorks;
}

/** Draws the state onto the canvas, at most `max` pixels on the longer side. */
export function renderState(
  canvas: HTMLCanvasElement,
  source: Source,
  state: ImageEditState,
  max: number,
): void {
  const { w, h } = capSize(outputSize(state), max);
  canvas.width = w;
  canvas.height = h;
  const ctx = canvas.getContext('2d', { willReadFrequently: true })!;
  ctx.clearRect(0, 0, w, h);
  const adjusted = state.brightness !== 100 || state.contrast !== 100;
  const byFilter = adjusted && canvasFilterWorks();
  ctx.save();
  if (byFilter) ctx.filter = filterText(state);
  ctx.translate(w / 2, h / 2);
  ctx.rotate((state.rotation * Math.PI) / 180);
  ctx.scale(state.flipX ? -1 : 1, state.flipY ? -1 : 1);
  const quarter = state.rotation === 90 || state.rotation === 270;
  const boxW = quarter ? h : w;
  const boxH = quarter ? w : h;
  const crop = state.crop ?? { x: 0, y: 0, w: state.naturalW, h: state.naturalH };
  ctx.drawImage(source, crop.x, crop.y, crop.w, crop.h, -boxW / 2, -boxH / 2, boxW, boxH);
  ctx.restore();
  if (adjusted && !byFilter) {
    const pixels = ctx.getImageData(0, 0, w, h);
    adjustPixels(pixels.data, state.brightness, state.contrast);
    ctx.putImageData(pixels, 0, 0);
  }
}

function canvasBlob(canvas: HTMLCanvasElement, type: string): Promise<Blob> {
  return new Promise((resolve, reject) =>
    canvas.toBlob(
      (blob) => (blob ? resolve(blob) : reject(new Error('toBlob failed'))),
      type,
      EXPORT_QUALITY,
    ),
  );
}

const toolButton = (label: string, onClick: () => void) =>
  makeButton({ className: 'btn btn-sm', text: label, data: { tool: label }, onClick });

export function openImageEditorDialog(record: FileRecord, host: ViewerHost): void {
  const t = host.t;
  const stage = document.createElement('div');
  stage.className =
    'relative mt-3 flex min-h-48 items-center justify-center rounded-box bg-base-200 p-2';
  const canvas = document.createElement('canvas');
  canvas.className = 'max-h-[60vh] max-w-full';
  canvas.dataset.editorCanvas = '';
  const progress = document.createElement('progress');
  progress.className = 'progress progress-primary w-56';
  stage.append(progress);

  const sliders = document.createElement('div');
  sliders.className = 'mt-3 grid grid-cols-1 gap-2 sm:grid-cols-2';
  const slider = (label: string, onInput: (value: number) => void) => {
    const row = document.createElement('label');
    row.className = 'flex items-center gap-2 text-sm';
    const input = rangeInput({ className: 'range range-sm flex-1', min: 20, max: 200, value: 100 });
    input.dataset.slider = label;
    const value = document.createElement('span');
    value.className = 'w-12 text-right';
    value.textContent = '100%';
    input.addEventListener('input', () => {
      value.textContent = `${input.value}%`;
      onInput(Number(input.value));
    });
    row.append(label, input, value);
    sliders.append(row);
    return { reset: () => ((input.value = '100'), (value.textContent = '100%')) };
  };

  let original: HTMLImageElement | null = null;
  let source: Source | null = null;
  let state: ImageEditState = freshState(1, 1);
  const draw = () => source && renderState(canvas, source, state, SCREEN_MAX);
  const brightness = slider(
    t('image_editor_brightness', 'Brightness'),
    (v) => ((state.brightness = v), draw()),
  );
  const contrast = slider(
    t('image_editor_contrast', 'Contrast'),
    (v) => ((state.contrast = v), draw()),
  );
  const start = (next: Source, w: number, h: number) => {
    source = next;
    state = freshState(w, h);
    brightness.reset();
    contrast.reset();
    draw();
  };

  let cropMode: { leave: () => void } | null = null;
  const crop = toolButton(t('image_editor_crop', 'Crop'), () =>
    cropMode ? cropMode.leave() : enterCrop(),
  );
  const tools = document.createElement('div');
  tools.className = 'mt-3 flex flex-wrap gap-2';
  tools.append(
    toolButton(
      t('image_editor_rotate_left', 'Rotate ←'),
      () => ((state.rotation = rotateLeft(state.rotation)), draw()),
    ),
    toolButton(
      t('image_editor_rotate_right', 'Rotate →'),
      () => ((state.rotation = rotateRight(state.rotation)), draw()),
    ),
    toolButton(t('image_editor_flip_h', 'Flip H'), () => ((state.flipX = !state.flipX), draw())),
    toolButton(t('image_editor_flip_v', 'Flip V'), () => ((state.flipY = !state.flipY), draw())),
    crop,
    toolButton(
      t('image_editor_reset', 'Reset'),
      () => original && start(original, original.naturalWidth, original.naturalHeight),
    ),
  );

  const cancel = makeButton({
    className: 'btn btn-ghost',
    text: t('cancel', 'Cancel'),
    slot: 'action',
  });
  const save = makeButton({
    className: 'btn btn-primary',
    text: t('image_editor_save', 'Save as new file'),
    slot: 'action',
    data: { editorSaveImage: '' },
  });
  save.disabled = true;

  const dialog = openDialog(
    'image-editor-dialog',
    record.Filename || t('action_edit_image', 'Edit image'),
    null,
    null,
    stage,
    tools,
    sliders,
    cancel,
    save,
  );
  dialog.dataset.imageEditor = '1';
  dialog.querySelector('.modal-box')?.classList.replace('max-w-xl', 'max-w-4xl');
  cancel.addEventListener('click', () => (dialog.open = false));

  function enterCrop(): void {
    crop.classList.add('btn-active', 'btn-primary');
    const overlay = document.createElement('div');
    overlay.className = 'absolute inset-0 cursor-crosshair';
    overlay.style.touchAction = 'none';
    overlay.dataset.cropOverlay = '';
    const hint = document.createElement('div');
    hint.className = 'badge badge-neutral absolute left-2 top-2';
    hint.textContent = t('image_editor_crop_hint', 'Drag to draw crop, release to apply');
    const box = document.createElement('div');
    box.className = 'absolute border-2 border-dashed border-primary bg-primary/10';
    box.hidden = true;
    overlay.append(hint, box);
    stage.append(overlay);
    let from: { x: number; y: number } | null = null;
    let to = { x: 0, y: 0 };
    const point = (event: PointerEvent) => {
      const r = canvas.getBoundingClientRect();
      return { x: event.clientX - r.left, y: event.clientY - r.top };
    };
    const shown = () => ({
      w: canvas.getBoundingClientRect().width,
      h: canvas.getBoundingClientRect().height,
    });
    const onDown = (event: PointerEvent) => {
      event.preventDefault();
      from = to = point(event);
    };
    const onMove = (event: PointerEvent) => {
      if (!from) return;
      to = point(event);
      const r = canvas.getBoundingClientRect();
      const s = stage.getBoundingClientRect();
      const size = shown();
      box.hidden = false;
      box.style.left = `${r.left - s.left + Math.max(0, Math.min(from.x, to.x))}px`;
      box.style.top = `${r.top - s.top + Math.max(0, Math.min(from.y, to.y))}px`;
      box.style.width = `${Math.min(Math.abs(to.x - from.x), size.w)}px`;
      box.style.height = `${Math.min(Math.abs(to.y - from.y), size.h)}px`;
    };
    const onUp = (event: PointerEvent) => {
      if (!from) return;
      const fractions = selectionFractions(from, point(event), shown());
      from = null;
      box.hidden = true;
      if (!fractions || !source) return;
      leave();
      const whole = document.createElement('canvas');
      renderState(whole, source, state, EXPORT_MAX);
      const rect = pixelRect(fractions, whole.width, whole.height);
      const cut = document.createElement('canvas');
      cut.width = rect.w;
      cut.height = rect.h;
      cut.getContext('2d')!.drawImage(whole, rect.x, rect.y, rect.w, rect.h, 0, 0, rect.w, rect.h);
      // The cut already holds every edit so far; the state starts again from it.
      start(cut, rect.w, rect.h);
    };
    overlay.addEventListener('pointerdown', onDown);
    window.addEventListener('pointermove', onMove);
    window.addEventListener('pointerup', onUp);
    const leave = () => {
      overlay.remove();
      window.removeEventListener('pointermove', onMove);
      window.removeEventListener('pointerup', onUp);
      crop.classList.remove('btn-active', 'btn-primary');
      cropMode = null;
    };
    cropMode = { leave };
  }
  dialog.addEventListener('close', () => cropMode?.leave());

  const saveEdited = async () => {
    if (!source) return;
    save.disabled = true;
    const spinner = document.createElement('span');
    spinner.className = 'loading loading-spinner loading-sm';
    save.replaceChildren(spinner, t('image_editor_saving', 'Saving…'));
    try {
      const out = document.createElement('canvas');
      renderState(out, source, state, EXPORT_MAX);
      const asked = exportType(record.Filename || 'image.png');
      const blob = await canvasBlob(out, asked);
      const name = nameForWrittenType(editedName(record.Filename), asked, blob.type);
      await uploadSingleEncrypted(
        blob,
        name,
        record.FileLocation || host.currentDirectory().FolderId,
        'image',
        IMAGE_UPLOAD_TEXTS,
      );
      displayMessage(t('image_editor_saved', 'Edited image saved to vault.'), true);
      void host.fetchUserFileList(host.currentDirectory(), true);
      dialog.open = false;
    } catch (error) {
      console.error('Image editor save failed:', error);
      displayMessage(`${t('image_editor_save_failed', 'Save failed: ')}${messageOf(error)}`);
      save.replaceChildren(t('image_editor_save', 'Save as new file'));
      save.disabled = false;
    }
  };
  save.addEventListener('click', () => void saveEdited());

  void (async () => {
    try {
      const file = await fetchAndDecryptFile(record);
      const image = new Image();
      const url = URL.createObjectURL(typedBlob(file.decryptedBlob, file.decryptedFilename));
      dialog.addEventListener('close', () => URL.revokeObjectURL(url));
      await imageLoaded(image, url);
      if (!dialog.isConnected) return;
      original = image;
      progress.replaceWith(canvas);
      start(image, image.naturalWidth, image.naturalHeight);
      save.disabled = false;
    } catch (error) {
      if (!dialog.isConnected) return;
      console.error('Image editor load failed:', error);
      displayMessage(
        `${t('image_editor_open_failed', 'Could not open image: ')}${messageOf(error)}`,
      );
      dialog.open = false;
    }
  })();
}
