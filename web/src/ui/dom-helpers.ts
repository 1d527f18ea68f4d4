// Small document helpers the pages share: show and hide by id, removal by class, a numeric test.

export function showElement(id: string): void {
  const element = document.getElementById(id);
  if (!element) return;
  element.style.display = 'inline-flex';
  element.classList.add('show');
}

/** Takes the class "show" away at once and the element out of the layout after `delay` ms. */
export function hideElement(id: string, delay = 500): void {
  const element = document.getElementById(id);
  if (!element) return;
  element.classList.remove('show');
  setTimeout(() => {
    element.style.display = 'none';
  }, delay);
}

export function removeElementsByClass(className: string): void {
  for (const element of Array.from(document.getElementsByClassName(className))) element.remove();
}

/** True only for a text that parses entirely as a number; empty and blank texts are not numeric. */
export function isNumericText(value: unknown): boolean {
  if (typeof value !== 'string' || value.trim() === '') return false;
  return Number.isFinite(Number(value));
}
