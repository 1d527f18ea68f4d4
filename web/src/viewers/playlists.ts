// Playlists saved from the selection bar and opened from the list view, played as a queue in the
// audio player.
import type { FileRecord } from '../crypto/chat-db-types';
import { promptDialog } from '../ui/dialogs';
import { displayMessage } from '../ui/toast';
import { resolveTemplate as fill } from '../lang/translate';
import { fetchAndDecryptFile } from '../vault/fetch';
import { uploadSingleEncrypted } from '../vault/upload';
import { endsWithAny, PLAYLIST_AUDIO } from '../vault/kinds';
import { openAudioPlayerDialog } from './audio-player';
import type { ViewerHost } from './host';
import { IMAGE_UPLOAD_TEXTS } from './image-edit';
import {
  buildPlaylist,
  parsePlaylist,
  playlistFileName,
  resolvePlaylistItems,
  type PlaylistFile,
} from './playlist-format';
import { messageOf } from './viewer-frame';

export async function savePlaylist(options: {
  name?: string;
  items?: unknown;
  parentFolderId?: string;
}): Promise<string | null> {
  const playlist = buildPlaylist(options.name, options.items, Date.now());
  const blob = new Blob([JSON.stringify(playlist)], { type: 'application/json' });
  // The playlist's failure texts are the image editor's.
  return uploadSingleEncrypted(
    blob,
    playlistFileName(playlist.name),
    options.parentFolderId || '/',
    'playlist',
    IMAGE_UPLOAD_TEXTS,
  );
}

export async function readPlaylist(record: FileRecord): Promise<PlaylistFile> {
  const file = await fetchAndDecryptFile(record);
  return parsePlaylist(await file.decryptedBlob.text());
}

const audioTracks = (records: FileRecord[]) =>
  records.filter(
    (r) => !r.IsFolder && endsWithAny((r.Filename ?? '').toLowerCase(), PLAYLIST_AUDIO),
  );

export function saveAsPlaylist(records: FileRecord[], host: ViewerHost): void {
  const tracks = audioTracks(records);
  if (tracks.length === 0) return;
  promptDialog({
    headline: host.t('playlist_save_title', 'Save playlist'),
    description: fill(
      host.t(
        'playlist_save_desc',
        'Name your playlist. {{count}} tracks will be saved as a .qvnpl file in this folder.',
      ),
      { count: tracks.length },
    ),
    value: host.t('playlist_default_name', 'My playlist'),
    confirmText: host.t('save', 'Save'),
    cancelText: host.t('cancel', 'Cancel'),
    validator: (text) => (text.trim() ? true : host.t('playlist_name_required', 'Name required.')),
    onConfirm: async (name) => {
      try {
        await savePlaylist({
          name,
          items: tracks.map((t) => t.FileId),
          parentFolderId: host.currentDirectory().FolderId,
        });
        host.clearSelection();
        displayMessage(host.t('playlist_saved', 'Playlist saved.'), true);
        void host.fetchUserFileList(host.currentDirectory(), true);
      } catch (error) {
        displayMessage(
          `${host.t('playlist_save_failed', 'Could not save playlist: ')}${messageOf(error)}`,
        );
      }
    },
  });
}

export async function openPlaylist(record: FileRecord, host: ViewerHost): Promise<void> {
  try {
    const playlist = await readPlaylist(record);
    const queue = resolvePlaylistItems(playlist.items, host.getCurrentDirectoryFileList());
    if (queue.length === 0) {
      displayMessage(host.t('playlist_empty', 'This playlist is empty.'));
      return;
    }
    void openAudioPlayerDialog(queue[0]!, { queue, queueIndex: 0 }, host.t);
  } catch (error) {
    displayMessage(
      `${host.t('playlist_open_failed', 'Could not open playlist: ')}${messageOf(error)}`,
    );
  }
}
