// A name that no sibling carries (ignoring case): "name - Copy(n)", the copy number before a
// file's extension, up to 20 copies.
import type { FileRecord } from './records';

export const COPY_LIMIT = 20;

export async function getUniqueName(
  name: string,
  isFolder: boolean,
  siblings: FileRecord[],
): Promise<string> {
  const dot = name.lastIndexOf('.');
  const base = isFolder || dot === -1 ? name : name.slice(0, dot);
  const extension = isFolder || dot === -1 ? '' : name.slice(dot);
  const taken = new Set(siblings.map((s) => (s.Filename ?? '').toLowerCase()));
  let candidate = name;
  for (let n = 1; taken.has(candidate.toLowerCase()); n++) {
    candidate = `${base} - Copy(${n})${extension}`;
    if (n === COPY_LIMIT) break;
  }
  return candidate;
}
