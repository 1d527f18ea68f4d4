// Small files of our own making for the viewers' tests: a WAV tone, a PNG of two colour halves,
// a two-page PDF and a DOCX written by code here; compressed audio and video encoded by
// GStreamer's gst-launch (installed with the media plugins the web view plays through).
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { deflateSync } from 'node:zlib';

/** A mono 16-bit PCM WAV of a 440 Hz tone. */
export function wavTone(seconds: number, rate = 8000): Buffer {
  const samples = Math.round(seconds * rate);
  const out = Buffer.alloc(44 + samples * 2);
  out.write('RIFF', 0);
  out.writeUInt32LE(36 + samples * 2, 4);
  out.write('WAVEfmt ', 8);
  out.writeUInt32LE(16, 16);
  out.writeUInt16LE(1, 20);
  out.writeUInt16LE(1, 22);
  out.writeUInt32LE(rate, 24);
  out.writeUInt32LE(rate * 2, 28);
  out.writeUInt16LE(2, 32);
  out.writeUInt16LE(16, 34);
  out.write('data', 36);
  out.writeUInt32LE(samples * 2, 40);
  for (let i = 0; i < samples; i++)
    out.writeInt16LE(Math.round(Math.sin((2 * Math.PI * 440 * i) / rate) * 12000), 44 + i * 2);
  return out;
}

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(bytes: Buffer): number {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff]! ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function pngChunk(type: string, data: Buffer): Buffer {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])));
  return Buffer.concat([head, data, crc]);
}

/** An RGB PNG whose pixel at (x, y) is `colour(x, y)`. */
export function png(
  width: number,
  height: number,
  colour: (x: number, y: number) => [number, number, number],
): Buffer {
  const raw = Buffer.alloc(height * (1 + width * 3));
  for (let y = 0; y < height; y++) {
    raw[y * (1 + width * 3)] = 0;
    for (let x = 0; x < width; x++) raw.set(colour(x, y), y * (1 + width * 3) + 1 + x * 3);
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    pngChunk('IHDR', header),
    pngChunk('IDAT', deflateSync(raw)),
    pngChunk('IEND', Buffer.alloc(0)),
  ]);
}

/** A PDF with one page per text, each page's text in large type. */
export function pdf(pages: string[]): Buffer {
  const objects: string[] = [];
  // Object 1 is the page tree, so the n-th object added is number n + 1.
  const add = (body: string) => objects.push(body) + 1;
  const pageIds: number[] = [];
  const font = add('<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>');
  for (const text of pages) {
    const stream = `BT /F1 36 Tf 72 700 Td (${text}) Tj ET`;
    const content = add(`<< /Length ${stream.length} >>\nstream\n${stream}\nendstream`);
    pageIds.push(
      add(
        `<< /Type /Page /Parent 1 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 ${font} 0 R >> >> /Contents ${content} 0 R >>`,
      ),
    );
  }
  const all = [
    `<< /Type /Pages /Kids [${pageIds.map((id) => `${id} 0 R`).join(' ')}] /Count ${pageIds.length} >>`,
    ...objects,
  ];
  all.push('<< /Type /Catalog /Pages 1 0 R >>');
  let out = '%PDF-1.4\n';
  const offsets: number[] = [];
  all.forEach((body, i) => {
    offsets.push(out.length);
    out += `${i + 1} 0 obj\n${body}\nendobj\n`;
  });
  const xref = out.length;
  out += `xref\n0 ${all.length + 1}\n0000000000 65535 f \n${offsets.map((o) => `${String(o).padStart(10, '0')} 00000 n \n`).join('')}`;
  out += `trailer\n<< /Size ${all.length + 1} /Root ${all.length} 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(out, 'latin1');
}

const webModules = resolve(import.meta.dirname, '../../web/node_modules');

/** A DOCX of one paragraph per text, written with the same library the editor writes with. */
export async function docx(paragraphs: string[]): Promise<Buffer> {
  const lib = await import(join(webModules, 'docx/dist/index.mjs'));
  const doc = new lib.Document({
    sections: [
      {
        children: paragraphs.map(
          (text: string) => new lib.Paragraph({ children: [new lib.TextRun(text)] }),
        ),
      },
    ],
  });
  return Buffer.from(await lib.Packer.toBuffer(doc));
}

/** The paragraphs of a DOCX, as the editor's reader extracts them (each followed by a blank line). */
export async function docxParagraphs(bytes: Buffer): Promise<string[]> {
  const mammoth = (await import(join(webModules, 'mammoth/lib/index.js'))).default;
  const { value } = (await mammoth.extractRawText({ buffer: bytes })) as { value: string };
  return value.replace(/\n\n$/, '').split('\n\n');
}

/** The bytes a gst-launch pipeline writes to its file sink, named by `{out}` in `pipeline`. */
export function gstFile(pipeline: string): Buffer {
  const dir = mkdtempSync(join(tmpdir(), 'qvn-media-'));
  const out = join(dir, 'out');
  try {
    execFileSync('gst-launch-1.0', ['-q', ...pipeline.replace('{out}', out).split(' ')], {
      stdio: 'pipe',
      timeout: 60_000,
    });
    return readFileSync(out);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

const AUDIO = (seconds: number) =>
  `audiotestsrc num-buffers=${Math.round((seconds * 44100) / 1024)} samplesperbuffer=1024 ! audioconvert ! audioresample`;
const VIDEO = (seconds: number) =>
  `videotestsrc num-buffers=${seconds * 20} ! video/x-raw,width=160,height=120,framerate=20/1 ! videoconvert`;
const H264 = 'openh264enc ! h264parse';

/** Every kind the file manager routes to the audio and video players, encoded by GStreamer. */
export const MEDIA_KINDS: Record<
  string,
  { kind: 'audio' | 'video'; pipeline: (seconds: number) => string }
> = {
  mp3: { kind: 'audio', pipeline: (s) => `${AUDIO(s)} ! lamemp3enc ! filesink location={out}` },
  wav: { kind: 'audio', pipeline: (s) => `${AUDIO(s)} ! wavenc ! filesink location={out}` },
  ogg: {
    kind: 'audio',
    pipeline: (s) => `${AUDIO(s)} ! vorbisenc ! oggmux ! filesink location={out}`,
  },
  opus: {
    kind: 'audio',
    pipeline: (s) =>
      `${AUDIO(s)} ! audio/x-raw,rate=48000 ! opusenc ! oggmux ! filesink location={out}`,
  },
  m4a: {
    kind: 'audio',
    pipeline: (s) => `${AUDIO(s)} ! voaacenc ! mp4mux ! filesink location={out}`,
  },
  aac: {
    kind: 'audio',
    pipeline: (s) =>
      `${AUDIO(s)} ! voaacenc ! audio/mpeg,stream-format=adts ! filesink location={out}`,
  },
  flac: { kind: 'audio', pipeline: (s) => `${AUDIO(s)} ! flacenc ! filesink location={out}` },
  mp4: {
    kind: 'video',
    pipeline: (s) => `${VIDEO(s)} ! ${H264} ! mp4mux ! filesink location={out}`,
  },
  m4v: {
    kind: 'video',
    pipeline: (s) => `${VIDEO(s)} ! ${H264} ! mp4mux ! filesink location={out}`,
  },
  mov: {
    kind: 'video',
    pipeline: (s) => `${VIDEO(s)} ! ${H264} ! qtmux ! filesink location={out}`,
  },
  mkv: {
    kind: 'video',
    pipeline: (s) => `${VIDEO(s)} ! ${H264} ! matroskamux ! filesink location={out}`,
  },
  webm: {
    kind: 'video',
    pipeline: (s) => `${VIDEO(s)} ! vp8enc ! webmmux ! filesink location={out}`,
  },
  avi: {
    kind: 'video',
    pipeline: (s) => `${VIDEO(s)} ! avenc_mpeg4 ! avimux ! filesink location={out}`,
  },
  flv: {
    kind: 'video',
    pipeline: (s) => `${VIDEO(s)} ! ${H264} ! flvmux ! filesink location={out}`,
  },
  wmv: {
    kind: 'video',
    pipeline: (s) => `${VIDEO(s)} ! avenc_wmv2 ! asfmux ! filesink location={out}`,
  },
};

export const mediaFile = (extension: string, seconds: number) =>
  gstFile(MEDIA_KINDS[extension]!.pipeline(seconds));
