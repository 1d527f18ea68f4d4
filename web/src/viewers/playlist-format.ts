// The playlist file: a small JSON object listing audio files of the vault by identifier, stored
// sealed like any file under a name ending ".qvnpl".
import type { FileRecord } from '../crypto/chat-db-types';

export interface PlaylistFile {
  v: 1;
  name: string;
  items: string[];
  created: number;
}

export const PLAYLIST_EXTENSION = '.qvnpl';
export const INVALID_PLAYLIST = 'Not a valid playlist file.';

export const isPlaylistName = (name: string) => name.toLowerCase().endsWith(PLAYLIST_EXTENSION);

/** The playlist's file name: characters no file system takes become "_", then ".qvnpl". */
export function playlistFileName(name: string): string {
  return `${name.trim().replace(/[\\/:*?"<>|]/g, '_')}${PLAYLIST_EXTENSION}`;
}

export function buildPlaylist(name: string | undefined, items: unknown, now: number): PlaylistFile {
  if (typeof name !== 'string' || name.trim() === '') throw new Error('Playlist needs a name.');
  if (!Array.isArray(items) || items.length === 0)
    throw new Error('Playlist needs at least one track.');
  return { v: 1, name: name.trim(), items: items.map(String), created: now };
}

/** The playlist in a file's text; text that is not JSON fails with the parser's message. */
export function parsePlaylist(text: string): PlaylistFile {
  const value = JSON.parse(text) as unknown;
  if (!value || typeof value !== 'object' || Array.isArray(value))
    throw new Error(INVALID_PLAYLIST);
  const playlist = value as Partial<PlaylistFile>;
  if (playlist.v !== 1 || !Array.isArray(playlist.items)) throw new Error(INVALID_PLAYLIST);
  return playlist as PlaylistFile;
}

/** Each identifier as its record among `records`, else a placeholder the player fetches by id. */
export function resolvePlaylistItems(
  items: readonly string[],
  records: readonly FileRecord[],
): FileRecord[] {
  return items.map(
    (id) =>
      records.find((r) => r.FileId === id) ?? {
        FileId: id,
        Filename: '?',
        IsFolder: false,
        FileSize: 0,
        FileLocation: '',
        UploadTimestamp: '',
        encryptedFileKey: null,
        encryptedFileKeySalt: null,
        deletionStatus: 'active',
      },
  );
}
