// The small Markdown subset of the policy pages, turned into HTML. Everything from the text is
// escaped first (quotes included, so no text can leave an attribute), and a link keeps its
// target only when it is http(s), mailto, a relative path or a fragment: the page holds the
// account's keys, so a "javascript:" or "data:" target must never become a link.

const ESCAPES: Record<string, string> = {
  '&': '&amp;',
  '<': '&lt;',
  '>': '&gt;',
  '"': '&quot;',
  "'": '&#39;',
};

export function escapeHtml(text: string): string {
  return text.replace(/[&<>"']/g, (c) => ESCAPES[c]!);
}

/** Whether a link target (already escaped) may stay a link. */
export function isSafeLinkTarget(target: string): boolean {
  // Browsers drop control characters and blanks inside a URL before reading its scheme.
  // eslint-disable-next-line no-control-regex -- the control characters are what is dropped
  const probe = target.replace(/[\u0000-\u0020\u007f]/g, '').replace(/&#39;|&quot;/g, '');
  if (probe === '') return false;
  const scheme = /^([a-z][a-z0-9+.-]*):/i.exec(probe);
  if (scheme) return ['http', 'https', 'mailto'].includes(scheme[1]!.toLowerCase());
  // A path that starts with two slashes (or a backslash, read as one) names another host.
  return !/^[/\\]{2}/.test(probe) && !probe.startsWith('\\');
}

function inline(text: string): string {
  return text
    .replace(/\*\*(.+?)\*\*/g, '<strong>$1</strong>')
    .replace(/\*(.+?)\*/g, '<em>$1</em>')
    .replace(/`([^`]+)`/g, '<code>$1</code>')
    .replace(/\[([^\]]+)\]\(([^)\s]+)\)/g, (_m, label: string, target: string) =>
      isSafeLinkTarget(target)
        ? `<a href="${target}" class="link link-primary">${label}</a>`
        : label,
    );
}

function cells(line: string): string[] {
  return line
    .slice(1, -1)
    .split('|')
    .map((c) => c.trim());
}

function table(lines: string[]): string {
  const separator = lines.findIndex((l) => /^\|[\s:|-]*$/.test(l) && l.includes('-'));
  const head = separator < 0 ? [] : lines.slice(0, separator);
  const body = separator < 0 ? lines : lines.slice(separator + 1);
  const row = (line: string, tag: 'th' | 'td') =>
    `<tr>${cells(line)
      .map((c) => `<${tag}>${c}</${tag}>`)
      .join('')}</tr>`;
  const thead = head.length ? `<thead>${head.map((l) => row(l, 'th')).join('')}</thead>` : '';
  return `<div class="overflow-x-auto"><table class="table table-sm w-full">${thead}<tbody>${body.map((l) => row(l, 'td')).join('')}</tbody></table></div>`;
}

const BLOCK_START = /^<(h[1-6]|ul|li|table|pre|div|hr)[\s>]/;

export function renderMarkdown(markdown: string): string {
  let text = escapeHtml(markdown.replace(/\r\n/g, '\n'));

  // Code blocks are set aside so neither the block split nor the inline rules touch them.
  const code: string[] = [];
  text = text.replace(/```([\s\S]*?)```/g, (_m, body: string) => {
    code.push(`<pre><code>${body.trim()}</code></pre>`);
    return `\u0000${code.length - 1}\u0000`;
  });

  const out: string[] = [];
  const lines = text.split('\n');
  for (let i = 0; i < lines.length;) {
    const line = lines[i]!;
    const trimmed = line.trim();
    if (trimmed.startsWith('|') && trimmed.endsWith('|') && trimmed.length > 1) {
      const run: string[] = [];
      while (i < lines.length && /^\|.*\|$/.test(lines[i]!.trim()) && lines[i]!.trim().length > 1)
        run.push(lines[i++]!.trim());
      out.push(table(run));
      continue;
    }
    if (/^[-*] /.test(line)) {
      const items: string[] = [];
      while (i < lines.length && /^[-*] /.test(lines[i]!))
        items.push(`<li>${lines[i++]!.slice(2).trim()}</li>`);
      out.push(`<ul>${items.join('')}</ul>`);
      continue;
    }
    const heading = /^(#{1,6}) +(.*)$/.exec(line);
    if (heading) out.push(`<h${heading[1]!.length}>${heading[2]!.trim()}</h${heading[1]!.length}>`);
    else if (/^-{3,}$/.test(trimmed)) out.push('<hr>');
    else out.push(line);
    i++;
  }

  const blocks = inline(out.join('\n'))
    .replace(/\n{2,}/g, '\n\n')
    .split('\n\n')
    .map((b) => b.trim())
    .filter((b) => b !== '')
    .map((b) =>
      // eslint-disable-next-line no-control-regex -- NUL marks the code blocks set aside above
      BLOCK_START.test(b) || /^\u0000\d+\u0000$/.test(b) ? b : `<p>${b.replace(/\n/g, ' ')}</p>`,
    );
  // eslint-disable-next-line no-control-regex -- the same NUL markers, replaced by their code
  return blocks.join('\n').replace(/\u0000(\d+)\u0000/g, (_m, n: string) => code[Number(n)]!);
}
