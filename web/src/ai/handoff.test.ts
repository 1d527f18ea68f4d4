// @vitest-environment happy-dom
import { describe, expect, it, vi } from 'vitest';
import { askAiAboutFile } from './ask-about-file';
import { classifyAiIntent, routeForAiPrompt, setAiHandoff, takeAiHandoff } from './handoff';
import { suggestedImageName } from './image-studio';

describe('classifyAiIntent', () => {
  it.each([
    ['create a logo for my shop', 'image'],
    ['write a letter to my landlord', 'document'],
    ['make a poster and a report', 'image'],
    ['draft the quarterly financial summary', 'document'],
    ['generate for me please a nice image', 'chat'],
    ['logo', 'chat'],
    ['Write my Résumé', 'document'],
    ["write don't poem", 'document'],
    ['write a summary with a diagram', 'document'],
    ['please draw a logo for my bakery', 'image'],
    ['write me a short poem', 'document'],
    ['hello there', 'chat'],
    ['   ', 'chat'],
    [42, 'chat'],
  ])('%s is %s', (text, kind) => {
    expect(classifyAiIntent(text).kind).toBe(kind);
  });

  it('keeps an apostrophe inside a word', () => {
    // "don't" is one word, so "logo" is the fifth word after the verb and still counts.
    expect(classifyAiIntent("make a b don't c logo").kind).toBe('image');
    expect(classifyAiIntent('make a b don t c logo').kind).toBe('chat');
  });
});

describe('routeForAiPrompt', () => {
  it.each([
    ['draw a cat picture', 'f-1', '/ai/image?prompt=draw+a+cat+picture&parent=f-1'],
    ['draw a cat picture', '/', '/ai/image?prompt=draw+a+cat+picture'],
    ['draw a cat picture', 'trash', '/ai/image?prompt=draw+a+cat+picture'],
    ['write a memo & more', undefined, '/ai/document?prompt=write+a+memo+%26+more'],
    ['hello there', 'f-2', '/ai/chat?prompt=hello+there&parent=f-2'],
  ])('%s in %s goes to %s', (prompt, parent, url) => {
    expect(routeForAiPrompt(prompt, parent).url).toBe(url);
  });
});

describe('the hand-off slot', () => {
  it('holds one hand-off and empties when taken', () => {
    setAiHandoff({ fileName: 'a.txt', contentPreview: 'A' });
    setAiHandoff({ fileName: 'b.txt', contentPreview: 'B' });
    expect(takeAiHandoff()).toEqual({ fileName: 'b.txt', contentPreview: 'B' });
    expect(takeAiHandoff()).toBeNull();
  });
});

describe('suggestedImageName', () => {
  it.each([
    ['A Cat, on a Mat!', 'a-cat-on-a-mat-1700000000000.png'],
    ['!!! ??? ***', 'ai-image-1700000000000.png'],
    ['  x'.repeat(30), `${'x-'.repeat(13)}x-1700000000000.png`],
  ])('%j is saved as %s', (prompt, name) => {
    expect(suggestedImageName(prompt, 1700000000000)).toBe(name);
  });
});

describe('askAiAboutFile', () => {
  it('hands the first 40000 characters of a file to the chat with the truncation note', async () => {
    const visited: string[] = [];
    const text = 'x'.repeat(50000);
    const decrypt = async () => ({
      decryptedBlob: new Blob([text]),
      decryptedFilename: 'big.log',
      fileKey: null,
    });
    await askAiAboutFile(
      { FileId: 'f', Filename: 'big.log' },
      (path) => visited.push(path),
      decrypt,
    );
    const handed = takeAiHandoff()!;
    expect(handed.fileName).toBe('big.log');
    expect(handed.contentPreview).toBe(
      'x'.repeat(40000) + '\n\n[…file truncated to 40k chars for analysis]',
    );
    expect(visited).toEqual(['/ai/chat']);
  });

  it('hands nothing over when the file cannot be read', async () => {
    const visited: string[] = [];
    const logged = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    await askAiAboutFile(
      { FileId: 'f', Filename: 'a.txt' },
      (path) => visited.push(path),
      async () => {
        throw new Error('Failed to fetch file (500)');
      },
    );
    expect([takeAiHandoff(), visited]).toEqual([null, []]);
    expect(logged.mock.calls[0]![0]).toBe('Ask AI failed to load file:');
  });
});
