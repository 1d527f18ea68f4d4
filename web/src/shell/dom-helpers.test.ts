// @vitest-environment happy-dom
import { afterEach, expect, test, vi } from 'vitest';
import { isActiveRoute, hasAccountButtons } from './drawer-state';
import { hideElement, isNumericText, removeElementsByClass, showElement } from '../ui/dom-helpers';

afterEach(() => {
  document.body.replaceChildren();
  vi.useRealTimers();
});

test('showElement and hideElement, which leaves the layout after its delay; absent ids are fine', () => {
  vi.useFakeTimers();
  const element = document.createElement('div');
  element.id = 'fab';
  document.body.append(element);
  showElement('fab');
  expect([element.style.display, element.classList.contains('show')]).toEqual([
    'inline-flex',
    true,
  ]);
  hideElement('fab', 100);
  expect([element.style.display, element.classList.contains('show')]).toEqual([
    'inline-flex',
    false,
  ]);
  vi.advanceTimersByTime(100);
  expect(element.style.display).toBe('none');
  expect(() => (showElement('missing'), hideElement('missing'))).not.toThrow();
});

test('removeElementsByClass removes every element of the class', () => {
  document.body.innerHTML =
    '<p class="row a"></p><div><p class="row"></p></div><p class="other"></p>';
  removeElementsByClass('row');
  expect(document.querySelectorAll('.row')).toHaveLength(0);
  expect(document.querySelectorAll('.other')).toHaveLength(1);
});

test.each([
  ['12', true],
  ['-1.5e3', true],
  [' 7 ', true],
  ['', false],
  ['   ', false],
  ['12px', false],
  ['NaN', false],
  ['Infinity', false],
  [12, false],
  [null, false],
])('isNumericText(%j) is %s', (value, expected) => {
  expect(isNumericText(value)).toBe(expected);
});

test.each([
  ['/chat', '/chat', true],
  ['/ai/chat', '/chat', false],
  ['/ai/chat', '/ai/chat', true],
  ['/dashboard/folder', '/dashboard', true],
  ['/terms', '/', false],
  ['/', '/', true],
])('on %s the entry %s is active: %s', (path, route, active) => {
  expect(isActiveRoute(path, route)).toBe(active);
});

test.each([
  ['/dashboard', true],
  ['/chat', true],
  ['/', false],
  ['/terms', false],
  ['/ai/chat', false],
  ['/shared-with-me', false],
])('on %s the account buttons show: %s', (path, shown) => {
  expect(hasAccountButtons(path)).toBe(shown);
});
