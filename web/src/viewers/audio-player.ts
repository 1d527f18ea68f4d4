// The audio player, alone or over a queue of tracks: album art from the file's tags, play/pause,
// a position slider, and previous/next in queue mode. Every kind the file manager routes here is
// tried; one the engine cannot play is named as such and offered for download instead.
import { bufferToBase64 } from '../crypto/codecs';
import { iconElement } from '../shell/icons';
import { saveToDevice } from '../shell/save-to-device';
import { displayMessage, showActionToast } from '../shell/toast';
import { fetchAndDecryptFile } from '../transfers/download';
import { loadAudioEngine, loadMediaParser } from '../transfers/lazy-libraries';
import type { FileRecord } from '../crypto/chat-db-types';
import { extensionOf, typedBlob } from './media-types';
import { button, openViewer } from './viewer-frame';

export const AUDIO_PLAYER_FORMATS = ['mp3', 'm4a', 'opus', 'wav', 'ogg', 'aac', 'flac'];

export interface AudioQueue {
  queue: FileRecord[];
  queueIndex: number;
}

class UnsupportedFormat extends Error {}

/** The slider's value for a position: position ÷ duration × 100, 0 while the duration is unknown. */
export function sliderValue(position: number, duration: number): number {
  return duration > 0 && Number.isFinite(duration) ? Math.min(100, (position / duration) * 100) : 0;
}

export async function openAudioPlayerDialog(record: FileRecord, options?: AudioQueue): Promise<void> {
  const opening = await openViewer('audio-player-dialog');
  if (!opening) return;
  const queue = options && options.queue.length > 1 ? options : null;
  const index = queue ? queue.queueIndex : 0;
  opening.dialog.headline = record.Filename;
  const move = (to: number) => {
    if (!queue || to < 0 || to >= queue.queue.length) return;
    void openAudioPlayerDialog(queue.queue[to]!, { queue: queue.queue, queueIndex: to });
  };

  const card = document.createElement('div');
  card.className = 'card mt-4 flex flex-col gap-3 bg-base-200 p-4';
  card.dataset.audioState = 'loading';
  const controls = document.createElement('div');
  controls.className = 'flex items-center justify-center gap-3';
  const previous = queue ? button('Previous track', 'skip_previous', () => move(index - 1), false) : null;
  const play = button('Play/pause', null, () => undefined, false);
  play.classList.add('btn-circle', 'btn-primary', 'btn-md');
  const spinner = document.createElement('span');
  spinner.className = 'loading loading-spinner loading-sm';
  play.append(spinner);
  const next = queue ? button('Next track', 'skip_next', () => move(index + 1), false) : null;
  if (previous) previous.disabled = index <= 0;
  if (next) next.disabled = !queue || index >= queue.queue.length - 1;
  controls.append(...[previous, play, next].filter((b): b is HTMLButtonElement => b !== null));
  const progress = document.createElement('progress');
  progress.className = 'progress progress-primary w-full';
  card.append(controls, progress);
  opening.block.append(card);

  let bytes: Blob | null = null;
  let name = record.Filename;
  const engine = loadAudioEngine();
  opening.onClosed(() => void engine.then(({ Howler }) => Howler.unload()).catch(() => undefined));

  const fail = (error: unknown) => {
    if (opening.closed()) return;
    console.error('Audio Player Error:', error);
    const saved = bytes;
    if (saved) {
      const text =
        error instanceof UnsupportedFormat
          ? `${error.message} Do you want to download it instead?`
          : 'Could not play this file. Do you want to download it instead?';
      showActionToast(text, 'Download', () => void saveToDevice(saved, name));
    } else {
      displayMessage('Error loading the audio file');
    }
    opening.close();
  };

  try {
    const file = await fetchAndDecryptFile(record, null, opening.signal);
    if (opening.closed()) return;
    name = file.decryptedFilename;
    bytes = typedBlob(file.decryptedBlob, name);
    opening.dialog.headline = name;
    const format = extensionOf(name);
    const { Howl, Howler } = await engine;
    if (opening.closed()) return;
    if (!AUDIO_PLAYER_FORMATS.includes(format) || !Howler.codecs(format)) {
      throw new UnsupportedFormat(`This audio format${format ? ` (.${format})` : ''} is not supported here.`);
    }
    try {
      const tags = await (await loadMediaParser()).parseBlob(bytes);
      const picture = tags.common.picture?.[0];
      if (picture && !opening.closed()) {
        const art = document.createElement('img');
        art.className = 'album-art mx-auto mt-4 max-h-64 rounded-box';
        art.alt = '';
        art.src = `data:${picture.format};base64,${bufferToBase64(picture.data)}`;
        card.before(art);
      }
    } catch (error) {
      console.log('Error extracting album art:', error);
    }
    if (opening.closed()) return;
    // The policy admits blob: media only, so the engine plays the typed bytes from an object URL;
    // the format tells it which decoder the bytes need.
    const sound = new Howl({ src: [opening.objectUrl(bytes)], format: [format], html5: true, preload: true });
    opening.onClosed(() => sound.unload());
    sound.once('loaderror', (_id, message) => fail(new Error(String(message))));
    sound.on('playerror', (_id, message) => fail(new Error(String(message))));
    const showPlaying = (playing: boolean) => {
      const icon = iconElement(playing ? 'pause' : 'play-arrow', 22);
      play.replaceChildren(...(icon ? [icon] : []));
      card.dataset.audioState = playing ? 'playing' : 'paused';
    };
    sound.once('load', () => {
      if (opening.closed()) return;
      progress.remove();
      const slider = document.createElement('input');
      slider.type = 'range';
      slider.id = 'audio-player-slider';
      slider.className = 'range range-primary range-sm';
      slider.min = '0';
      slider.max = '100';
      slider.step = '0.1';
      slider.value = '0';
      card.append(slider);
      let holding = false;
      slider.addEventListener('pointerdown', () => (holding = true));
      const release = () => {
        if (!holding) return;
        holding = false;
        const duration = sound.duration();
        if (duration > 0) sound.seek((duration / 100) * Number(slider.value));
        if (!sound.playing()) sound.play();
      };
      slider.addEventListener('pointerup', release);
      slider.addEventListener('change', release);
      const follow = () => {
        if (opening.closed()) return;
        if (sound.playing() && !holding) {
          const position = sound.seek();
          slider.value = String(sliderValue(typeof position === 'number' ? position : 0, sound.duration()));
          card.dataset.position = String(typeof position === 'number' ? position : 0);
        }
        requestAnimationFrame(follow);
      };
      requestAnimationFrame(follow);
      play.onclick = () => (sound.playing() ? sound.pause() : sound.play());
      showPlaying(false);
      sound.play();
    });
    sound.on('play', () => showPlaying(true));
    sound.on('pause', () => showPlaying(false));
    sound.on('end', () => {
      showPlaying(false);
      if (!opening.closed() && queue && index < queue.queue.length - 1) move(index + 1);
    });
  } catch (error) {
    fail(error);
  }
}
