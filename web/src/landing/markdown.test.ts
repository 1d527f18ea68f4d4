import { describe, expect, test } from 'vitest';
import { renderMarkdown } from './markdown';

describe('renderMarkdown', () => {
  test.each([
    [
      'headings of every level',
      '# One\n\n###### Six\n\n####### seven',
      '<h1>One</h1>\n<h6>Six</h6>\n<p>####### seven</p>',
    ],
    ['a heading needs a space', '#tag', '<p>#tag</p>'],
    [
      'a bullet list of both markers',
      '- a\n* b\n- **c**',
      '<ul><li>a</li><li>b</li><li><strong>c</strong></li></ul>',
    ],
    [
      'bold, italic and code',
      'x **b** *i* `c`',
      '<p>x <strong>b</strong> <em>i</em> <code>c</code></p>',
    ],
    ['paragraph lines join with spaces', 'one\ntwo\n\n\n\nthree', '<p>one two</p>\n<p>three</p>'],
    ['a rule', 'a\n\n---\n\nb', '<p>a</p>\n<hr>\n<p>b</p>'],
    [
      'a fenced block keeps its blank lines',
      '```\n<a>\n\n*x*\n```',
      '<pre><code>&lt;a&gt;\n\n*x*</code></pre>',
    ],
    [
      'a pipe table',
      '| A | B |\n|:--|--:|\n| 1 | 2 |',
      '<div class="overflow-x-auto"><table class="table table-sm w-full"><thead><tr><th>A</th><th>B</th></tr></thead><tbody><tr><td>1</td><td>2</td></tr></tbody></table></div>',
    ],
    [
      'a script tag is text',
      '<script>alert(1)</script>',
      '<p>&lt;script&gt;alert(1)&lt;/script&gt;</p>',
    ],
    [
      'quotes and angle brackets in text',
      `say "hi" & 'bye' <b>`,
      '<p>say &quot;hi&quot; &amp; &#39;bye&#39; &lt;b&gt;</p>',
    ],
  ])('%s', (_name, markdown, html) => {
    expect(renderMarkdown(markdown)).toBe(html);
  });

  const link = (target: string) => `<p><a href="${target}" class="link link-primary">L</a></p>`;
  test.each([
    ['https://example.test/a?b=1&c=2', link('https://example.test/a?b=1&amp;c=2')],
    ['http://example.test', link('http://example.test')],
    ['MAILTO:help@example.test', link('MAILTO:help@example.test')],
    ['/privacy', link('/privacy')],
    ['terms', link('terms')],
    ['../up', link('../up')],
    ['#section-2', link('#section-2')],
    ['javascript:alert%281%29', '<p>L</p>'],
    ['JaVaScRiPt:alert%281%29', '<p>L</p>'],
    // The target ends at the first closing parenthesis, which leaves the rest as text.
    ['javascript:alert(1)', '<p>L)</p>'],
    ['java\tscript:alert(1)', '<p>[L](java\tscript:alert(1))</p>'],
    [' javascript:alert(1)', '<p>[L]( javascript:alert(1))</p>'],
    ['data:text/html,x', '<p>L</p>'],
    ['vbscript:x', '<p>L</p>'],
    ['quorvane://localhost/x', '<p>L</p>'],
    ['//evil.test/x', '<p>L</p>'],
    ['/\\evil.test', '<p>L</p>'],
    ['"javascript:x', '<p>L</p>'],
    ['"onmouseover="x', link('&quot;onmouseover=&quot;x')],
    ['/a"onmouseover="x', link('/a&quot;onmouseover=&quot;x')],
    ["/a'b<c>", link('/a&#39;b&lt;c&gt;')],
  ])('link target %j', (target, html) => {
    expect(renderMarkdown(`[L](${target})`)).toBe(html);
  });

  test('CR LF gives the same HTML as LF', () => {
    const text = '# T\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\npara one\nline two\n\npara two\n';
    expect(renderMarkdown(text.replace(/\n/g, '\r\n'))).toBe(renderMarkdown(text));
    expect(renderMarkdown(text)).toContain('<table');
    expect(renderMarkdown(text).match(/<p>/g)).toHaveLength(2);
  });
});
