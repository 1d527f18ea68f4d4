// The image studio's fixed parts: the shapes it offers and the file name of a saved result, and
// the failure texts that both studios' saves into the vault share.

export interface ImageShape {
  key: string;
  label: string;
  width: number;
  height: number;
}

export const IMAGE_SHAPES: readonly ImageShape[] = [
  { key: '1024x1024', label: 'Square · 1024²', width: 1024, height: 1024 },
  { key: '1024x1536', label: 'Portrait · 1024×1536', width: 1024, height: 1536 },
  { key: '1536x1024', label: 'Landscape · 1536×1024', width: 1536, height: 1024 },
  { key: '512x512', label: 'Compact · 512²', width: 512, height: 512 },
];

/** The failure texts of the studios' saves into the vault. */
export const STUDIO_UPLOAD_TEXTS = {
  init: (status: number) => `upload init ${status}`,
  storage: (status: number) => `S3 ${status}`,
  network: 'S3 network error',
  complete: (status: number) => `upload commit ${status}`,
};

/** The file name for the prompt, made anew for every save. */
export function suggestedImageName(prompt: string, now = Date.now()): string {
  const kept =
    prompt
      .trim()
      .slice(0, 40)
      .replace(/[^A-Za-z0-9_\s.-]/g, '')
      .trim() || 'ai-image';
  return `${kept.replace(/\s+/g, '-').toLowerCase()}-${now}.png`;
}
