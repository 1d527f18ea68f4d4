// The file of a recorded voice note, as the other side's player can read it.
//
// WebKit's recorder (the shell's web view) writes fragmented MP4 and hands out some of its boxes
// twice in a row: the file type box at the start and the last movie fragment at the stop. WebKit
// reads such a file, but Chromium takes the repeated fragment's header for the media data that
// should follow it and stops with a decode error, so a note sent from the shell would not play on
// the web. Two top-level boxes that are byte for byte the same are never both meant in such a
// file (each fragment has a sequence number of its own), so the repeat is dropped.

const BOX_HEADER = 8;

/** The top-level boxes of an ISO media file as [start, end) offsets, or null when it does not parse as one. */
function topLevelBoxes(bytes: Uint8Array): [number, number][] | null {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const boxes: [number, number][] = [];
  for (let at = 0; at < bytes.length;) {
    if (bytes.length - at < BOX_HEADER) return null;
    const size = view.getUint32(at);
    // 0 (to the end of the file) and 1 (a 64-bit size) are left alone: a recorder's note has neither.
    if (size < BOX_HEADER || size > bytes.length - at) return null;
    boxes.push([at, at + size]);
    at += size;
  }
  return boxes;
}

function sameBytes(bytes: Uint8Array, [a, aEnd]: [number, number], [b, bEnd]: [number, number]) {
  if (aEnd - a !== bEnd - b) return false;
  for (let i = 0; i < aEnd - a; i++) if (bytes[a + i] !== bytes[b + i]) return false;
  return true;
}

/** `bytes` without any top-level box that repeats the one right before it; unchanged when it holds none or is no ISO media file. */
export function withoutRepeatedBoxes(bytes: Uint8Array<ArrayBuffer>): Uint8Array<ArrayBuffer> {
  const boxes = topLevelBoxes(bytes);
  if (!boxes) return bytes;
  const kept = boxes.filter((box, i) => i === 0 || !sameBytes(bytes, boxes[i - 1]!, box));
  if (kept.length === boxes.length) return bytes;
  const out = new Uint8Array(kept.reduce((n, [start, end]) => n + end - start, 0));
  let at = 0;
  for (const [start, end] of kept) {
    out.set(bytes.subarray(start, end), at);
    at += end - start;
  }
  return out;
}

/** The voice note's file from the recorder's pieces, in their order. */
export async function voiceNoteFile(pieces: Blob[]): Promise<File> {
  const bytes = new Uint8Array(await new Blob(pieces).arrayBuffer());
  return new File([withoutRepeatedBoxes(bytes)], 'voice_message.mp4', { type: 'audio/mp4' });
}
