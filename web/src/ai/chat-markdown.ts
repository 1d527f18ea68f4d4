// The small Markdown subset of the assistant's replies, as HTML text. The reply is escaped first,
// so every tag in the result is one of those made here; the only value that lands in an
// attribute is a code block's language, which is letters, digits and underscores.

const PARAGRAPH = '<p class="mb-2">';

export function renderChatMarkdown(text: string): string {
  if (!text) return '';
  let html = text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
  html = html.replace(/```(\w*)\n([\s\S]*?)```/g, (_, lang: string, code: string) => {
    const attribute = lang ? ` class="language-${lang}"` : '';
    return `<pre class="bg-base-300 rounded p-3 overflow-x-auto my-2 text-sm"><code${attribute}>${code}</code></pre>`;
  });
  html = html.replace(/`([^`\n]+)`/g, '<code class="bg-base-300 px-1 rounded text-sm">$1</code>');
  html = html
    .replace(/^### (.*)$/gm, '<h3 class="text-base font-bold mt-3 mb-1">$1</h3>')
    .replace(/^## (.*)$/gm, '<h2 class="text-lg font-bold mt-4 mb-1">$1</h2>')
    .replace(/^# (.*)$/gm, '<h1 class="text-xl font-bold mt-4 mb-1">$1</h1>');
  html = html
    .replace(/\*\*\*(.+?)\*\*\*/g, '<strong><em>$1</em></strong>')
    .replace(/\*\*(.+?)\*\*/g, '<strong>$1</strong>')
    .replace(/\*(.+?)\*/g, '<em>$1</em>');
  html = html
    .replace(/^[-*+] (.*)$/gm, '<li class="ml-4 list-disc">$1</li>')
    .replace(/<li class="ml-4 list-disc">.*<\/li>/g, (item) => `<ul class="my-1">${item}</ul>`);
  html = html.replace(/^\d+\. (.*)$/gm, '<li class="ml-4 list-decimal">$1</li>');
  html = html.replace(/\n\n/g, `</p>${PARAGRAPH}`);
  return `${PARAGRAPH}${html}</p>`.replace(/\n/g, '<br>');
}
