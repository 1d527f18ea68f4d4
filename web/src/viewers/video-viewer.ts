// The video player: the decrypted file, typed by its name, in a video element with the engine's
// own controls. A file the engine cannot play says so instead of showing a dead player.
import { iconElement } from '../ui/icons';
import { saveToDevice } from '../ui/save-to-device';
import { showActionToast } from '../ui/toast';
import type { FileRecord } from '../crypto/chat-db-types';
import { extensionOf } from './media-types';
import { englishOnly, openWholeFileViewer, showInStage, type ViewerTr } from './viewer-frame';

type FullscreenDocument = Document & {
  webkitFullscreenElement?: Element | null;
  webkitExitFullscreen?: () => void;
};
type FullscreenVideo = HTMLVideoElement & {
  webkitRequestFullscreen?: () => void;
  webkitEnterFullscreen?: () => void;
};

function toggleFullscreen(video: FullscreenVideo): void {
  const doc = document as FullscreenDocument;
  try {
    if ((doc.fullscreenElement ?? doc.webkitFullscreenElement) === video) {
      if (doc.exitFullscreen) void doc.exitFullscreen().catch(() => undefined);
      else doc.webkitExitFullscreen?.();
    } else if (video.requestFullscreen) {
      void video.requestFullscreen().catch(() => undefined);
    } else {
      (video.webkitRequestFullscreen ?? video.webkitEnterFullscreen)?.call(video);
    }
  } catch {
    // Refused by the engine: the button simply does nothing.
  }
}

export function openVideoPlayerDialog(
  record: FileRecord,
  tr: ViewerTr = englishOnly,
): Promise<void> {
  return openWholeFileViewer(record, tr, {
    dialogId: 'video-player-dialog',
    title: record.Filename || tr('video_title', 'Video'),
    withFullscreen: true,
    errorLabel: 'Video Viewer Error',
    errorPrefix: tr('video_load_error', 'Error loading video: '),
    show: (opening, frame, blob, name) => {
      const video = document.createElement('video') as FullscreenVideo;
      video.controls = true;
      video.playsInline = true;
      video.className = 'max-h-full w-full bg-black';
      video.dataset.viewerVideo = '';
      video.addEventListener('error', () => {
        if (opening.closed()) return;
        const ext = extensionOf(name);
        showActionToast(
          `This video format${ext ? ` (.${ext})` : ''} cannot be played here. Do you want to download it instead?`,
          tr('action_download', 'Download'),
          () => void saveToDevice(blob, name || 'video'),
        );
        opening.close();
      });
      video.src = opening.objectUrl(blob);
      showInStage(frame, video, blob, name || 'video');
      const fullscreen = frame.fullscreen!;
      fullscreen.onclick = () => toggleFullscreen(video);
      fullscreen.disabled = false;
      const onChange = () => {
        const doc = document as FullscreenDocument;
        const full = (doc.fullscreenElement ?? doc.webkitFullscreenElement) === video;
        const label = full
          ? tr('exit_fullscreen', 'Exit fullscreen')
          : tr('fullscreen', 'Fullscreen');
        const icon = iconElement(full ? 'fullscreen_exit' : 'fullscreen', 18);
        fullscreen.replaceChildren(...(icon ? [icon] : []), label);
        fullscreen.setAttribute('aria-label', label);
      };
      document.addEventListener('fullscreenchange', onChange);
      document.addEventListener('webkitfullscreenchange', onChange);
      opening.onClosed(() => {
        document.removeEventListener('fullscreenchange', onChange);
        document.removeEventListener('webkitfullscreenchange', onChange);
        video.pause();
        video.removeAttribute('src');
        video.load();
      });
    },
  });
}
