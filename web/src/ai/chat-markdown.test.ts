import { describe, expect, it } from 'vitest';
import { renderChatMarkdown } from './chat-markdown';

describe('renderChatMarkdown', () => {
  it.each([
    ['', ''],
    [
      'a **bold** and *soft* word',
      '<p class="mb-2">a <strong>bold</strong> and <em>soft</em> word</p>',
    ],
    ['- milk', '<p class="mb-2"><ul class="my-1"><li class="ml-4 list-disc">milk</li></ul></p>'],
    ['<script>alert(1)</script>', '<p class="mb-2">&lt;script&gt;alert(1)&lt;/script&gt;</p>'],
    ['one\n\ntwo\nthree', '<p class="mb-2">one</p><p class="mb-2">two<br>three</p>'],
    ['## Title', '<p class="mb-2"><h2 class="text-lg font-bold mt-4 mb-1">Title</h2></p>'],
    ['1. first', '<p class="mb-2"><li class="ml-4 list-decimal">first</li></p>'],
    [
      'use `x<y`',
      '<p class="mb-2">use <code class="bg-base-300 px-1 rounded text-sm">x&lt;y</code></p>',
    ],
  ])('%j', (text, html) => {
    expect(renderChatMarkdown(text)).toBe(html);
  });

  it('gives a fenced block its language class', () => {
    expect(renderChatMarkdown('```js\nlet a = 1;\n```')).toContain(
      '<code class="language-js">let a = 1;<br></code></pre>',
    );
  });
});
