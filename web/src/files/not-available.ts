// Entries whose feature has not landed in this build say so instead of failing silently.
import { displayMessage } from '../shell/toast';

export const NOT_AVAILABLE = {
  editor: 'The document editor is not available yet.',
  audio: 'The audio player is not available yet.',
  video: 'The video player is not available yet.',
  image: 'The image viewer is not available yet.',
  pdf: 'The PDF viewer is not available yet.',
  playlist: 'Playlists are not available yet.',
  imageEditor: 'The image editor is not available yet.',
  share: 'Sharing is not available yet.',
  security: 'The account security settings are not available yet.',
} as const;

export function notAvailable(what: keyof typeof NOT_AVAILABLE): void {
  displayMessage(NOT_AVAILABLE[what]);
}
