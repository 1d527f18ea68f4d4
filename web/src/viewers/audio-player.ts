// The audio player, alone or over a queue of tracks: album art from the file's tags, play/pause,
// a position slider, and previous/next in queue mode. Every kind the file manager routes here is
// tried; one the engine cannot play is named as such and offered for download instead. Playback
// is the page's own audio element: the shell's media engine never reports blob media as playable
// through to the end before it plays, which a wrapper waiting for that would wait for forever.
import { bufferToBase64 } from '../crypto/codecs';
import { iconElement } from '../ui/icons';
import { saveToDevice } from '../ui/save-to-device';
import { displayMessage, showActionToast } from '../ui/toast';
import { fetchAndDecryptFile } from '../vault/fetch';
import { loadMediaParser } from '../ui/lazy-libraries';
import type { FileRecord } from '../crypto/chat-db-types';
import { extensionOf, typedBlob } from './media-types';
import { button, englishOnly, openViewer, rangeInput, type ViewerTr } from './viewer-frame';

export const AUDIO_PLAYER_FORMATS = ['mp3', 'm4a', 'opus', 'wav', 'ogg', 'aac', 'flac'];

export interface AudioQueue {
  queue: FileRecord[];
  queueIndex: number;
}

class UnsupportedFormat extends Error {}

/** A time on the player: m:ss, or h:mm:ss from an hour on; "--:--" while it is unknown. */
export function clockTime(seconds: number): string {
  if (!Number.isFinite(seconds) || seconds < 0) return '--:--';
  const whole = Math.floor(seconds);
  const h = Math.floor(whole / 3600);
  const m = Math.floor((whole % 3600) / 60);
  const s = String(whole % 60).padStart(2, '0');
  return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${s}` : `${m}:${s}`;
}

/** The slider's value for a position: position ÷ duration × 100, 0 while the duration is unknown. */
export function sliderValue(position: number, duration: number): number {
  return duration > 0 && Number.isFinite(duration) ? Math.min(100, (position / duration) * 100) : 0;
}

export async function openAudioPlayerDialog(
  record: FileRecord,
  options?: AudioQueue,
  tr: ViewerTr = englishOnly,
): Promise<void> {
  const opening = await openViewer('audio-player-dialog');
  if (!opening) return;
  const queue = options && options.queue.length > 1 ? options : null;
  const index = queue ? queue.queueIndex : 0;
  opening.dialog.headline = record.Filename;
  const move = (to: number) => {
    if (!queue || to < 0 || to >= queue.queue.length) return;
    void openAudioPlayerDialog(queue.queue[to]!, { queue: queue.queue, queueIndex: to }, tr);
  };

  // The player card: its close button, the controls, and under them the loading sign until the
  // sound is ready, then the position slider with the elapsed and the total time.
  const card = document.createElement('div');
  card.className = 'card relative mt-4 flex w-full flex-col gap-3 bg-base-200 p-4';
  card.dataset.audioState = 'loading';
  const close = button(tr('close', 'Close'), 'close', opening.close, false);
  close.classList.add('btn-ghost', 'btn-circle', 'absolute', 'right-2', 'top-2');
  close.dataset.viewerClose = '';
  const controls = document.createElement('div');
  controls.className = 'flex items-center justify-center gap-3';
  const previous = queue
    ? button(tr('audio_previous', 'Previous track'), 'skip_previous', () => move(index - 1), false)
    : null;
  const play = button(tr('audio_play_pause', 'Play/pause'), null, () => undefined, false);
  play.classList.add('btn-circle', 'btn-primary', 'btn-md');
  const spinner = document.createElement('span');
  spinner.className = 'loading loading-spinner loading-sm';
  play.append(spinner);
  const next = queue
    ? button(tr('audio_next', 'Next track'), 'skip_next', () => move(index + 1), false)
    : null;
  if (previous) previous.disabled = index <= 0;
  if (next) next.disabled = !queue || index >= queue.queue.length - 1;
  controls.append(...[previous, play, next].filter((b): b is HTMLButtonElement => b !== null));
  const loadingSign = document.createElement('div');
  loadingSign.className = 'flex w-full flex-col items-center gap-2 text-sm opacity-80';
  loadingSign.dataset.audioLoading = '';
  const loadingText = document.createElement('span');
  loadingText.textContent = tr('audio_loading', 'Loading audio...');
  const progress = document.createElement('progress');
  progress.className = 'progress progress-primary w-full';
  loadingSign.append(progress, loadingText);
  card.append(close, controls, loadingSign);
  opening.block.append(card);

  let bytes: Blob | null = null;
  let name = record.Filename;
  const audio = new Audio();
  audio.preload = 'auto';
  opening.onClosed(() => {
    audio.pause();
    audio.removeAttribute('src');
    audio.load();
  });

  const fail = (error: unknown) => {
    if (opening.closed()) return;
    console.error('Audio Player Error:', error);
    const saved = bytes;
    if (saved) {
      const text =
        error instanceof UnsupportedFormat
          ? `${error.message} Do you want to download it instead?`
          : tr(
              'audio_download_instead',
              'Could not play this file. Do you want to download it instead?',
            );
      showActionToast(
        text,
        tr('action_download', 'Download'),
        () => void saveToDevice(saved, name),
      );
    } else {
      displayMessage(tr('audio_load_error', 'Error loading the audio file'));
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
    if (!AUDIO_PLAYER_FORMATS.includes(format) || audio.canPlayType(bytes.type) === '') {
      throw new UnsupportedFormat(
        `This audio format${format ? ` (.${format})` : ''} is not supported here.`,
      );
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
    const playing = () => !audio.paused && !audio.ended;
    const showPlaying = (on: boolean) => {
      const icon = iconElement(on ? 'pause' : 'play-arrow', 22);
      play.replaceChildren(...(icon ? [icon] : []));
      card.dataset.audioState = on ? 'playing' : 'paused';
    };
    const start = () => void audio.play().catch(fail);
    audio.addEventListener('error', () =>
      fail(new Error(`media error ${audio.error?.code ?? ''}`.trim())),
    );
    audio.addEventListener(
      'loadedmetadata',
      () => {
        if (opening.closed()) return;
        loadingSign.remove();
        const slider = rangeInput({
          className: 'range range-primary range-sm w-full',
          min: 0,
          max: 100,
          step: 0.1,
          value: 0,
        });
        slider.id = 'audio-player-slider';
        const times = document.createElement('div');
        times.className = 'flex w-full justify-between text-xs tabular-nums opacity-80';
        const elapsed = document.createElement('span');
        elapsed.dataset.audioElapsed = '';
        const total = document.createElement('span');
        total.dataset.audioTotal = '';
        times.append(elapsed, total);
        // WebKit reports a duration of 0 until its media engine knows it, and may then change
        // it without a durationchange event: the times follow the position on every frame, and
        // an unknown total shows as such, not as 0:00.
        const setText = (element: HTMLElement, text: string) => {
          if (element.textContent !== text) element.textContent = text;
        };
        const showTimes = () => {
          setText(elapsed, clockTime(audio.currentTime));
          setText(total, audio.duration > 0 ? clockTime(audio.duration) : clockTime(NaN));
        };
        showTimes();
        audio.addEventListener('durationchange', showTimes);
        audio.addEventListener('timeupdate', showTimes);
        card.append(slider, times);
        let holding = false;
        slider.addEventListener('pointerdown', () => (holding = true));
        const release = () => {
          if (!holding) return;
          holding = false;
          if (audio.duration > 0 && Number.isFinite(audio.duration))
            audio.currentTime = (audio.duration / 100) * Number(slider.value);
          if (!playing()) start();
        };
        slider.addEventListener('pointerup', release);
        slider.addEventListener('change', release);
        const follow = () => {
          if (opening.closed()) return;
          if (playing() && !holding) {
            slider.value = String(sliderValue(audio.currentTime, audio.duration));
            card.dataset.position = String(audio.currentTime);
            showTimes();
          }
          requestAnimationFrame(follow);
        };
        requestAnimationFrame(follow);
        play.onclick = () => (playing() ? audio.pause() : start());
        showPlaying(false);
        start();
      },
      { once: true },
    );
    audio.addEventListener('play', () => showPlaying(true));
    audio.addEventListener('pause', () => showPlaying(false));
    audio.addEventListener('ended', () => {
      showPlaying(false);
      if (!opening.closed() && queue && index < queue.queue.length - 1) move(index + 1);
    });
    // The policy admits blob: media only, so the player plays the typed bytes from an object URL.
    audio.src = opening.objectUrl(bytes);
  } catch (error) {
    fail(error);
  }
}
