// Contract of the assistant's paths: the chat's fixed answer, an image as a PNG behind a
// presigned bucket address, the provider list and the usage figures, and a failure switched on
// from the control port.
import { describe, expect, it } from 'vitest';
import { ApiClient, client, control, send, service, useTestService } from './harness.ts';

useTestService({ signedIn: true });

describe('ai paths', () => {
  it('answers a conversation with a text that follows from it, and counts the usage', async () => {
    const messages = [
      { role: 'system', content: 'be brief' },
      { role: 'user', content: 'hello' },
    ];
    expect((await client.post('ai/chat', { messages })).body).toEqual({
      text: 'Answer to "hello" (2 messages seen).',
    });
    expect((await client.post('ai/chat', { messages: [] })).status).toBe(400);
    expect((await client.get('ai/usage?capability=chat')).body).toEqual({ used: 1, limit: 100 });
    expect((await new ApiClient(service).post('ai/chat', { messages })).status).toBe(401);
  });

  it('takes the instructions and the answer length of a studio request, and says how much it read', async () => {
    const system = 'You are assisting the user with their document.\n\n<<<\nfigs\n>>>';
    const answer = await client.post('ai/chat', {
      messages: [{ role: 'user', content: 'Summarise' }],
      system,
      max_tokens: 1500,
    });
    expect(answer).toMatchObject({
      status: 200,
      body: {
        text: `Answer to "Summarise" (1 messages seen, ${system.length} characters of instructions).`,
      },
    });
  });

  const refused: [string, Record<string, unknown>, RegExp][] = [
    ['an unknown field', { model: 'atlas' }, /Field 'model' is not part of a chat request/],
    ['a system that is not a text', { system: ['be brief'] }, /Field 'system'/],
    ['a blank system', { system: '  ' }, /Field 'system' must not be blank/],
    ['max_tokens as a text', { max_tokens: '1500' }, /Field 'max_tokens'/],
    ['max_tokens of 0', { max_tokens: 0 }, /Field 'max_tokens'/],
    ['max_tokens that is not whole', { max_tokens: 15.5 }, /Field 'max_tokens'/],
  ];
  it.each(refused)('refuses a chat request with %s', async (_name, extra, message) => {
    const answer = await client.post('ai/chat', {
      messages: [{ role: 'user', content: 'x' }],
      ...extra,
    });
    expect(answer.status).toBe(400);
    expect(answer.body.error).toMatch(message);
  });

  it('stores a generated image as a PNG that its presigned address serves', async () => {
    const answer = await client.post('ai/images', {
      prompt: 'a red fox',
      width: 1024,
      height: 1024,
      seed: 7,
    });
    expect(answer.status).toBe(200);
    const url = new URL(answer.body.presigned_url);
    expect(url.origin).toBe(service.bucketOrigin);
    const image = await send('GET', url.href);
    expect(image.status).toBe(200);
    expect(image.bytes.subarray(0, 8)).toEqual(
      Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    );
    url.searchParams.set('X-Qvn-Signature', '0'.repeat(64));
    expect((await send('GET', url.href)).status).toBe(403);
    expect(
      (await client.post('ai/images', { prompt: ' ', width: 1024, height: 1024 })).status,
    ).toBe(400);
  });

  it('lists the providers', async () => {
    const { body } = await client.get('ai/providers');
    expect(body.providers.map((p: { slug: string }) => p.slug)).toEqual([
      'quill-small',
      'prism',
      'atlas',
    ]);
  });

  it('fails or waits on a switch of the control port', async () => {
    await control.call('POST', 'faults', { path: 'ai/chat', status: 500, times: 1 });
    const messages = [{ role: 'user', content: 'x' }];
    expect((await client.post('ai/chat', { messages })).status).toBe(500);
    await control.call('POST', 'faults', { path: 'ai/chat', delayMs: 200, times: 1 });
    const started = Date.now();
    expect((await client.post('ai/chat', { messages })).status).toBe(200);
    expect(Date.now() - started).toBeGreaterThanOrEqual(190);
  });
});
