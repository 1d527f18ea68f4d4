// Record icons from the Lucide set (inline SVG, only the icons used end up in the build).
import { Archive, File, FileText, FileType, Folder, Image, Music, Video } from 'lucide-solid';
import type { Component } from 'solid-js';
import { Dynamic } from 'solid-js/web';
import { KIND_COLOURS, kindOf } from '../vault/kinds';
import type { FileRecord } from '../vault/records';

const ICONS: Record<
  string,
  Component<{ size?: number; color?: string; 'aria-hidden'?: boolean }>
> = {
  folder: Folder,
  image: Image,
  video: Video,
  audio: Music,
  archive: Archive,
  pdf: FileType,
  doc: FileText,
  file: File,
};

export function KindIcon(props: { record: FileRecord; size?: number }) {
  const kind = () => kindOf(props.record);
  return (
    <Dynamic
      component={ICONS[kind()]}
      size={props.size ?? 24}
      color={KIND_COLOURS[kind()]}
      aria-hidden={true}
    />
  );
}
