// Reveal on scroll: every element carrying data-reveal ("up", "left", "right", "pop") gets the
// class "reveal-in" once it comes into view, also elements added to the page later. Under the
// reduced-motion preference everything is revealed at once.

let installed = false;

const REVEALED = 'reveal-in';
const WATCHED = 'data-reveal-watched';

function revealables(root: Element): Element[] {
  const found = root.matches('[data-reveal]') ? [root] : [];
  return found.concat(Array.from(root.querySelectorAll('[data-reveal]')));
}

export function installRevealObserver(): void {
  if (installed || typeof window === 'undefined' || typeof document === 'undefined') return;
  installed = true;
  const body = document.body;
  if (!body) return;

  if (window.matchMedia?.('(prefers-reduced-motion: reduce)').matches) {
    const revealAll = () => {
      for (const el of revealables(body))
        if (!el.classList.contains(REVEALED)) el.classList.add(REVEALED);
    };
    revealAll();
    new MutationObserver(revealAll).observe(body, { childList: true, subtree: true });
    return;
  }

  const observer = new IntersectionObserver(
    (entries) => {
      for (const entry of entries) {
        if (!entry.isIntersecting) continue;
        entry.target.classList.add(REVEALED);
        observer.unobserve(entry.target);
      }
    },
    { threshold: 0.15, rootMargin: '0px 0px -10% 0px' },
  );
  const watch = (root: Element) => {
    for (const el of revealables(root)) {
      if (el.classList.contains(REVEALED) || el.hasAttribute(WATCHED)) continue;
      el.setAttribute(WATCHED, '');
      observer.observe(el);
    }
  };
  watch(body);
  new MutationObserver((records) => {
    for (const record of records) {
      for (const node of record.addedNodes) if (node instanceof Element) watch(node);
    }
  }).observe(body, { childList: true, subtree: true });
}
