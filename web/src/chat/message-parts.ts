// A message's text cut into plain text and links; each link shown by what its address ends with.
export type MessagePart =
  { kind: 'text'; text: string } | { kind: 'image' | 'video' | 'audio' | 'link'; url: string };

const URL_PATTERN = /https?:\/\/[^\s]+/g;

function kindOf(url: string): MessagePart['kind'] {
  const lower = url.toLowerCase();
  if (/\.(jpg|jpeg|png|gif|webp)$/.test(lower)) return 'image';
  if (/\.(mp4|webm|ogg|mov)$/.test(lower)) return 'video';
  if (/\.(mp3|wav|m4a)$/.test(lower)) return 'audio';
  return 'link';
}

export function messageParts(content: string): MessagePart[] {
  const parts: MessagePart[] = [];
  let at = 0;
  for (const match of content.matchAll(URL_PATTERN)) {
    if (match.index > at) parts.push({ kind: 'text', text: content.slice(at, match.index) });
    parts.push({ kind: kindOf(match[0]), url: match[0] } as MessagePart);
    at = match.index + match[0].length;
  }
  if (at < content.length) parts.push({ kind: 'text', text: content.slice(at) });
  return parts;
}
