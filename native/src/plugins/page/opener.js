// The URL opener's page script: a primary click on a link that opens elsewhere (target "_blank",
// or ctrl or shift held) to an http, https, mailto or tel URL goes to the system's handler
// instead of the web view. Alt and meta clicks, clicks the page already handled, and every other
// link keep their normal behaviour.
(function () {
  'use strict';
  const invoke = window.__QVN_INTERNALS__.invoke;
  const protocols = ['http:', 'https:', 'mailto:', 'tel:'];

  window.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const anchor = event
      .composedPath()
      .find((node) => typeof node.nodeName === 'string' && node.nodeName.toUpperCase() === 'A');
    if (!anchor) return;
    const href = typeof anchor.href === 'string' ? anchor.href : anchor.href?.baseVal;
    if (!href) return;
    const target = typeof anchor.target === 'string' ? anchor.target : anchor.target?.baseVal;
    if (target !== '_blank' && !event.ctrlKey && !event.shiftKey) return;
    let url;
    try {
      url = new URL(href, document.baseURI);
    } catch {
      return;
    }
    if (!protocols.includes(url.protocol)) return;
    event.preventDefault();
    invoke('plugin:opener|open_url', { url: url.href }).catch(() => {});
  });
})();
