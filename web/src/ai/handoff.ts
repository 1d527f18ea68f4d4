// The ways into the assistant: a one-slot hand-off that carries a file's text from the file
// manager to the chat, and the classifier that sends a free-text prompt to the chat, the image
// studio or the document studio by URL. The slot lives in the page's memory only.

export interface AiHandoff {
  fileName: string;
  contentPreview: string;
}

let slot: AiHandoff | null = null;

export function setAiHandoff(handoff: AiHandoff): void {
  slot = handoff;
}

/** The hand-off, emptying the slot. */
export function takeAiHandoff(): AiHandoff | null {
  const taken = slot;
  slot = null;
  return taken;
}

export const AI_VERBS: ReadonlySet<string> = new Set([
  'create',
  'generate',
  'make',
  'build',
  'draw',
  'render',
  'paint',
  'design',
  'produce',
  'write',
  'draft',
  'compose',
  'sketch',
]);

export const AI_IMAGE_NOUNS: ReadonlySet<string> = new Set([
  'image',
  'images',
  'picture',
  'pictures',
  'photo',
  'photos',
  'photograph',
  'photographs',
  'logo',
  'logos',
  'illustration',
  'illustrations',
  'drawing',
  'drawings',
  'painting',
  'paintings',
  'artwork',
  'icon',
  'icons',
  'wallpaper',
  'wallpapers',
  'poster',
  'posters',
  'sticker',
  'stickers',
  'avatar',
  'avatars',
  'banner',
  'banners',
  'diagram',
  'diagrams',
]);

export const AI_DOCUMENT_NOUNS: ReadonlySet<string> = new Set([
  'document',
  'documents',
  'doc',
  'docs',
  'txt',
  'text',
  'file',
  'files',
  'note',
  'notes',
  'letter',
  'letters',
  'essay',
  'essays',
  'memo',
  'memos',
  'report',
  'reports',
  'poem',
  'poems',
  'story',
  'stories',
  'email',
  'emails',
  'resume',
  'resumes',
  'résumé',
  'résumés',
  'article',
  'articles',
  'brief',
  'briefs',
  'outline',
  'outlines',
  'summary',
  'summaries',
  'pdf',
  'pdfs',
  'readme',
  'changelog',
  'agenda',
  'invitation',
  'invitations',
]);

const NOUN_WINDOW = 5;

export type AiIntentKind = 'chat' | 'image' | 'document';

const WORD = /[a-z\u00e0-\u00ff'\u2019]+/g;

export function classifyAiIntent(text: unknown): { kind: AiIntentKind } {
  if (typeof text !== 'string' || text.trim() === '') return { kind: 'chat' };
  const words = text.toLowerCase().match(WORD) ?? [];
  let image = -1;
  let document = -1;
  for (let i = 0; i < words.length; i++) {
    if (!AI_VERBS.has(words[i]!)) continue;
    for (let j = i + 1; j <= Math.min(i + NOUN_WINDOW, words.length - 1); j++) {
      if (image < 0 && AI_IMAGE_NOUNS.has(words[j]!)) image = j;
      if (document < 0 && AI_DOCUMENT_NOUNS.has(words[j]!)) document = j;
    }
    if (image >= 0 || document >= 0) break;
  }
  if (image < 0 && document < 0) return { kind: 'chat' };
  return { kind: image >= 0 && (document < 0 || image < document) ? 'image' : 'document' };
}

const ROUTES: Record<AiIntentKind, string> = {
  chat: '/ai/chat',
  image: '/ai/image',
  document: '/ai/document',
};

/** The page for a prompt, with the prompt and (unless the root or the bin) the receiving folder. */
export function routeForAiPrompt(
  prompt: string,
  parent?: string | null,
): { kind: AiIntentKind; url: string } {
  const { kind } = classifyAiIntent(prompt);
  const query = new URLSearchParams({ prompt });
  if (parent && parent !== '/' && parent !== 'trash') query.set('parent', parent);
  return { kind, url: `${ROUTES[kind]}?${query}` };
}
