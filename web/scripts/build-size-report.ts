// Prints, after every build, how large the entry chunk and the whole build are once compressed.
// The shell stores every file Brotli-compressed, so Brotli is the figure that matters; gzip is
// printed beside it for comparison with the usual web figures.
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { brotliCompressSync, constants, gzipSync } from 'node:zlib';
import type { Plugin } from 'vite';

export interface CompressedSize {
  raw: number;
  brotli: number;
  gzip: number;
}

export function compressedSize(bytes: Uint8Array): CompressedSize {
  return {
    raw: bytes.length,
    brotli: brotliCompressSync(bytes, {
      params: { [constants.BROTLI_PARAM_QUALITY]: 11, [constants.BROTLI_PARAM_SIZE_HINT]: bytes.length },
    }).length,
    gzip: gzipSync(bytes, { level: 9 }).length,
  };
}

function filesUnder(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? filesUnder(path) : [path];
  });
}

const kib = (n: number) => `${(n / 1024).toFixed(1)} KiB`;
const line = (label: string, s: CompressedSize) =>
  `${label}: ${kib(s.raw)} raw, ${kib(s.brotli)} brotli, ${kib(s.gzip)} gzip`;

export function buildSizeReport(): Plugin {
  let outDir = 'dist';
  return {
    name: 'qvn-build-size-report',
    apply: 'build',
    configResolved(config) {
      outDir = join(config.root, config.build.outDir);
    },
    closeBundle() {
      const files = filesUnder(outDir);
      const html = readFileSync(join(outDir, 'index.html'), 'utf8');
      const entry = /<script type="module"[^>]*src="\/([^"]+\.js)"/.exec(html)?.[1];
      if (!entry) throw new Error('build size report: no entry module in index.html');
      const total = { raw: 0, brotli: 0, gzip: 0 };
      for (const file of files) {
        const size = compressedSize(readFileSync(file));
        total.raw += size.raw;
        total.brotli += size.brotli;
        total.gzip += size.gzip;
      }
      console.log(line(`entry chunk ${entry}`, compressedSize(readFileSync(join(outDir, entry)))));
      console.log(line(`whole build (${files.length} files in ${relative(process.cwd(), outDir) || '.'})`, total));
    },
  };
}
