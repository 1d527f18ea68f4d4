// The assistant's paths with answers that follow from the request alone, so tests can predict
// them: the chat answers a fixed sentence over the last user message, an image request stores a
// small PNG (its colour from the prompt) in the bucket and answers its presigned address, and
// the usage figures count the account's requests. A delay or a failure comes from the control
// port's fault switches on these paths ("ai/chat", "ai/images").
import { createHash, randomUUID } from 'node:crypto';
import { deflateSync } from 'node:zlib';
import type { Router } from '../http/router.ts';
import { ok } from '../http/reply.ts';
import { badRequest } from '../http/errors.ts';
import { downloadUrl, storeObject } from '../storage/files.ts';
import { userJson, userPlain, type ApiContext, type ApiHandler, type ApiRoute } from './context.ts';
import * as v from './validate.ts';

export const aiProviders = [
  {
    slug: 'quill-small',
    display_name: 'Quill Small',
    description: 'Fast answers',
    capabilities: ['chat'],
  },
  { slug: 'prism', display_name: 'Prism', description: 'Pictures', capabilities: ['image'] },
  { slug: 'atlas', description: 'Every capability' },
];

const usageLimit = 100;
const imageSide = 16;

/** The object key of a generated image; the bucket serves these beside the vault's files. */
export const aiImageKey = (id: string) => `ai/images/${id}`;

function messagesOf(body: Record<string, unknown>): { role: string; content: string }[] {
  const messages = v.field(body, 'messages');
  if (!Array.isArray(messages) || messages.length === 0)
    throw badRequest("Field 'messages' must be a non-empty list");
  return messages.map((m, i) => {
    const entry = m as Record<string, unknown> | null;
    if (!entry || typeof entry.role !== 'string' || typeof entry.content !== 'string') {
      throw badRequest(`Field 'messages[${i}]' must hold a text role and content`);
    }
    if (!['system', 'user', 'assistant'].includes(entry.role))
      throw badRequest(`Field 'messages[${i}].role' is unknown`);
    return { role: entry.role, content: entry.content };
  });
}

const counts = new WeakMap<object, Map<string, number>>();

function count(ctx: ApiContext, capability: string): void {
  const perState = counts.get(ctx.state) ?? new Map<string, number>();
  counts.set(ctx.state, perState);
  const key = `${ctx.user().userId}\n${capability}`;
  perState.set(key, (perState.get(key) ?? 0) + 1);
}

/**
 * The answer to a conversation: a fixed sentence over its last user message and its length, and
 * the length of the instructions when a system text came with it (so a test sees what was read).
 */
export function chatAnswer(messages: { role: string; content: string }[], system?: string): string {
  const last = [...messages].reverse().find((m) => m.role === 'user')?.content ?? '';
  const seen = `${messages.length} messages seen`;
  return system === undefined
    ? `Answer to "${last}" (${seen}).`
    : `Answer to "${last}" (${seen}, ${system.length} characters of instructions).`;
}

const chatFields = new Set(['messages', 'system', 'max_tokens']);

const chat: ApiHandler = (ctx) => {
  const body = ctx.json();
  const unknown = Object.keys(body).find((name) => !chatFields.has(name));
  if (unknown !== undefined) throw badRequest(`Field '${unknown}' is not part of a chat request`);
  const messages = messagesOf(body);
  const system = v.optionalText(body, 'system', 200_000);
  if (system !== undefined && system.trim() === '')
    throw badRequest("Field 'system' must not be blank");
  if (v.field(body, 'max_tokens') !== undefined) v.integer(body, 'max_tokens', 1, 32_000);
  count(ctx, 'chat');
  return ok({ text: chatAnswer(messages, system) });
};

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes: Buffer): number {
  let c = 0xffffffff;
  for (const b of bytes) c = crcTable[(c ^ b) & 0xff]! ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function pngChunk(type: string, data: Buffer): Buffer {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'ascii');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

/** A square PNG of one colour taken from the prompt's digest. */
export function promptPng(prompt: string, side = imageSide): Buffer {
  const [r, g, b] = createHash('sha256').update(prompt).digest();
  const header = Buffer.alloc(13);
  header.writeUInt32BE(side, 0);
  header.writeUInt32BE(side, 4);
  header.set([8, 2, 0, 0, 0], 8);
  const row = Buffer.concat([
    Buffer.from([0]),
    Buffer.from(Array.from({ length: side }, () => [r!, g!, b!]).flat()),
  ]);
  const pixels = deflateSync(Buffer.concat(Array.from({ length: side }, () => row)));
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    pngChunk('IHDR', header),
    pngChunk('IDAT', pixels),
    pngChunk('IEND', Buffer.alloc(0)),
  ]);
}

const images: ApiHandler = async (ctx) => {
  const body = ctx.json();
  const prompt = v.nonEmptyText(body, 'prompt', 4000);
  if (prompt.trim() === '') throw badRequest("Field 'prompt' must not be blank");
  v.integer(body, 'width', 64, 4096);
  v.integer(body, 'height', 64, 4096);
  const seed = v.field(body, 'seed');
  if (seed !== undefined && (typeof seed !== 'number' || !Number.isFinite(seed)))
    throw badRequest("Field 'seed' must be a number");
  const png = promptPng(prompt);
  const key = aiImageKey(randomUUID());
  await storeObject(ctx.state, key, png, 'image/png');
  count(ctx, 'image');
  return ok({ presigned_url: await downloadUrl(ctx.state, key) });
};

const providers: ApiHandler = (ctx) => {
  ctx.user();
  return ok({ providers: aiProviders });
};

const usage: ApiHandler = (ctx) => {
  const capability = ctx.query.get('capability') ?? '';
  if (!['chat', 'image', 'document'].includes(capability))
    throw badRequest("Query 'capability' must be chat, image or document");
  const used = counts.get(ctx.state)?.get(`${ctx.user().userId}\n${capability}`) ?? 0;
  return ok({ used, limit: usageLimit });
};

export function addAiRoutes(router: Router<ApiRoute>): void {
  router
    .add('POST', 'ai/chat', userJson(chat))
    .add('POST', 'ai/images', userJson(images))
    .add('GET', 'ai/providers', userPlain(providers))
    .add('GET', 'ai/usage', userPlain(usage));
}
