// The URL opener and the two page scripts inside the real client. The opener records URLs in a
// file instead of opening them; dialogs take prepared answers.
import { describe, expect, test } from 'vitest';
import { shellFixture } from '../lib/fixture.ts';
import { pageHelpers } from '../lib/plugin-client.ts';
import { until } from '../lib/wait.ts';

describe('the URL opener and the page scripts', () => {
  const fx = shellFixture({ service: false, plugins: true, scriptTimeoutMs: null });
  const { home } = fx;

  test('open_url refuses a file: URL and admits mailto:', async () => {
    const answers = await fx.session.evaluate<unknown[]>(
      `${pageHelpers}
      return [
        await call('plugin:opener|open_url', { url: 'file:///etc/passwd' }),
        await call('plugin:opener|open_url', { url: 'mailto:someone@example.test' }),
      ];`,
    );
    expect(answers).toEqual([
      [
        'error',
        'URL not allowed: file:///etc/passwd (only mailto, tel, http and https URLs are opened)',
      ],
      ['ok', null],
    ]);
    expect(home.openedUrls()).toEqual(['mailto:someone@example.test']);
  });

  test('confirm returns a promise of the choice; alert returns at once', async () => {
    home.addAnswers(true, false, true);
    const seen = await fx.session.evaluate<unknown>(`
      const first = confirm('Delete it?');
      const isPromise = first instanceof Promise;
      const second = confirm('Really?');
      const alerted = alert('Done');
      return { isPromise, first: await first, second: await second, alerted: alerted === undefined };
    `);
    expect(seen).toEqual({ isPromise: true, first: true, second: false, alerted: true });
  });

  test('a plain click on a "_blank" link reaches the opener; an alt-click is left to the web view', async () => {
    const before = home.openedUrls().length;
    const outcomes = await fx.session.evaluate<Record<string, boolean>>(`
      // Registered after the opener's listener, so it sees whether that one took the click, and
      // keeps the web view from acting on the clicks.
      let taken = null;
      const observe = (e) => { taken = e.defaultPrevented; e.preventDefault(); };
      window.addEventListener('click', observe);
      const click = (href, target, init = {}) => {
        const a = document.createElement('a');
        a.href = href;
        if (target) a.target = target;
        a.textContent = 'link';
        document.body.append(a);
        a.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, button: 0, ...init }));
        a.remove();
        return taken;
      };
      const result = {
        plainBlank: click('https://example.test/plain', '_blank'),
        altBlank: click('https://example.test/alt', '_blank', { altKey: true }),
        metaBlank: click('https://example.test/meta', '_blank', { metaKey: true }),
        middleBlank: click('https://example.test/middle', '_blank', { button: 1 }),
        plainNoTarget: click('https://example.test/same-window'),
        ctrlNoTarget: click('https://example.test/ctrl', null, { ctrlKey: true }),
        shiftNoTarget: click('https://example.test/shift', null, { shiftKey: true }),
        mailtoBlank: click('mailto:a@example.test', '_blank'),
        fileBlank: click('file:///etc/passwd', '_blank'),
        localBlank: click('/dashboard', '_blank'),
      };
      window.removeEventListener('click', observe);
      return result;
    `);
    expect(outcomes).toEqual({
      plainBlank: true,
      altBlank: false,
      metaBlank: false,
      middleBlank: false,
      plainNoTarget: false,
      ctrlNoTarget: true,
      shiftNoTarget: true,
      mailtoBlank: true,
      fileBlank: false,
      localBlank: false,
    });
    // The opener records the links it took in the order of the clicks; the last one ends the wait.
    await until('the opener to record the mailto link', () =>
      home.openedUrls().includes('mailto:a@example.test'),
    );
    expect(home.openedUrls().slice(before)).toEqual([
      'https://example.test/plain',
      'https://example.test/ctrl',
      'https://example.test/shift',
      'mailto:a@example.test',
    ]);
  });

  test('the share sheet says Linux has none; Material colours answer neutral values', async () => {
    const answers = await fx.session.evaluate<unknown[]>(
      `${pageHelpers}
      return [
        await call('plugin:share-sheet|can_share', {}),
        await call('plugin:share-sheet|share', { options: { title: 't', text: 'x' } }),
        await call('plugin:m3|insets', {}),
      ];`,
    );
    expect(answers).toEqual([
      ['ok', false],
      ['error', 'sharing is not available: this desktop (Linux) has no system share sheet'],
      ['ok', { top: 0, right: 0, bottom: 0, left: 0 }],
    ]);
  });
});
