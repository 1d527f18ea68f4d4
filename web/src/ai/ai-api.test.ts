// The assistant's requests against a stubbed service: every failure of the chat, the document
// studio's chat and the image generation becomes the note its page shows (a 401 as well, which
// signs nobody out), and the model list and the usage figures fall back when they fail.
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { setSessionExpiredHandler } from '../platform/client';
import {
  fetchAiProviders,
  fetchAiUsage,
  generateAiImage,
  sendAiChat,
  streamAiChat,
  type AiChatEvent,
} from './ai-api';

type Answer = () => Response | Promise<Response>;
let answer: Answer = () => new Response('{}');
const sent: { url: string; body: unknown; credentials?: string }[] = [];
const signedOut = vi.fn();
let unregister = () => {};

const json = (status: number, body: unknown) =>
  new Response(typeof body === 'string' ? body : JSON.stringify(body), { status });

beforeEach(() => {
  sent.length = 0;
  signedOut.mockReset();
  // As if the file manager were open: a 401 through the API client would sign the user out.
  unregister = setSessionExpiredHandler(signedOut);
  vi.stubGlobal('fetch', async (url: string, init?: RequestInit) => {
    sent.push({
      url: url.replace(/^.*\/apiv2\//, ''),
      body: init?.body ? JSON.parse(String(init.body)) : null,
      credentials: init?.credentials,
    });
    if (init?.signal?.aborted) throw new DOMException('aborted', 'AbortError');
    return answer();
  });
});
afterEach(() => {
  unregister();
  vi.unstubAllGlobals();
});

async function events(signal?: AbortSignal): Promise<AiChatEvent[]> {
  const out: AiChatEvent[] = [];
  for await (const event of streamAiChat([{ role: 'user', content: 'hi' }], { signal }))
    out.push(event);
  return out;
}

const UNAUTHORIZED = () => json(401, { error: 'Session expired' });

describe('streamAiChat', () => {
  test.each<[string, Answer, AiChatEvent]>([
    ['a reply', () => json(200, { text: 'Hello!' }), { delta: 'Hello!', done: true }],
    ['a reply without text', () => json(200, {}), { delta: '', done: true }],
    ['a 401', UNAUTHORIZED, { delta: '', done: true, error: 'Session expired' }],
    [
      'an error object',
      () => json(429, { error: { message: 'Quota reached' } }),
      { delta: '', done: true, error: 'Quota reached' },
    ],
    [
      'a status without a readable error',
      () => json(500, 'Bad gateway'),
      { delta: '', done: true, error: 'AI request failed (500)' },
    ],
    [
      'a network failure',
      () => Promise.reject(new TypeError('Failed to fetch')),
      { delta: '', done: true, error: 'Failed to fetch' },
    ],
  ])('%s gives one event', async (_what, given, event) => {
    answer = given;
    expect(await events()).toEqual([event]);
    expect(sent).toEqual([
      {
        url: 'ai/chat',
        body: { messages: [{ role: 'user', content: 'hi' }] },
        credentials: 'include',
      },
    ]);
    expect(signedOut).not.toHaveBeenCalled();
  });

  test('an aborted request ends without an event', async () => {
    const stop = new AbortController();
    stop.abort();
    expect(await events(stop.signal)).toEqual([]);
  });
});

describe('sendAiChat and generateAiImage', () => {
  const chat = () =>
    sendAiChat([{ role: 'user', content: 'hi' }], { system: 'S', max_tokens: 1500 });
  const image = () => generateAiImage({ prompt: 'a cat', width: 512, height: 512 });

  test.each<[string, () => Promise<unknown>, Answer, string]>([
    ['the chat, a 401', chat, UNAUTHORIZED, 'Session expired'],
    [
      'the chat, an error object',
      chat,
      () => json(400, { error: { message: 'Too long' } }),
      'Too long',
    ],
    ['the chat, a bare status', chat, () => json(502, ''), 'Chat failed (502).'],
    ['the image, a 401', image, UNAUTHORIZED, 'Session expired'],
    [
      'the image, an error text',
      image,
      () => json(400, { error: 'Prompt refused' }),
      'Prompt refused',
    ],
    ['the image, a bare status', image, () => json(503, ''), 'Generation failed (503)'],
    ['the image, no address', image, () => json(200, {}), 'Server returned no image URL.'],
  ])('%s fails with "%s" and signs nobody out', async (_what, call, given, text) => {
    answer = given;
    await expect(call()).rejects.toThrow(text);
    expect(signedOut).not.toHaveBeenCalled();
  });

  test('the chat sends its extra fields beside the messages; the image takes either address', async () => {
    answer = () => json(200, { text: 'done' });
    expect(await chat()).toEqual({ text: 'done' });
    expect(sent.at(-1)!.body).toEqual({
      messages: [{ role: 'user', content: 'hi' }],
      system: 'S',
      max_tokens: 1500,
    });
    await expect(sendAiChat([])).rejects.toThrow('At least one message is required.');
    for (const field of ['presigned_url', 'url']) {
      answer = () => json(200, { [field]: 'http://bucket/a.png' });
      expect(await image()).toBe('http://bucket/a.png');
    }
  });
});

describe('the model list and the usage figures', () => {
  test.each<[string, Answer, unknown]>([
    [
      'a list under providers',
      () => json(200, { providers: [{ slug: 'a' }, { name: 'x' }] }),
      [{ slug: 'a' }],
    ],
    ['a bare list', () => json(200, [{ slug: 'b' }]), [{ slug: 'b' }]],
    ['a refusal', () => json(500, {}), []],
    ['a body that is not JSON', () => json(200, 'oops'), []],
    ['a network failure', () => Promise.reject(new TypeError('offline')), []],
  ])('providers: %s', async (_what, given, list) => {
    answer = given;
    expect(await fetchAiProviders()).toEqual(list);
  });

  test('usage: the capability and the model go in the query; a failure gives no figures', async () => {
    answer = () => json(200, { used: 8, limit: 10 });
    expect(await fetchAiUsage('chat', 'fast')).toEqual({ used: 8, limit: 10 });
    expect(sent.at(-1)!.url).toBe('ai/usage?capability=chat&provider=fast');
    await fetchAiUsage('image', '');
    expect(sent.at(-1)!.url).toBe('ai/usage?capability=image');
    answer = () => json(401, {});
    expect(await fetchAiUsage('chat', '')).toBeNull();
    expect(await fetchAiProviders()).toEqual([]);
    expect(signedOut).not.toHaveBeenCalled();
  });
});
