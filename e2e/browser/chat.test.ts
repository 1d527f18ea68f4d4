// The chat page in Chromium with one account writing notes to itself: the new-chat dialog's
// checks and failures in the app's own toasts (never a native alert), the emoji picker's theme at
// each opening, pictures that open in a window without an opener, and attachments against blob
// servers in every way the protocol lets them behave, with their reasons shown when all refuse.
import type { Dialog } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { answerConsentBanner, signUpThroughPage } from '../lib/file-flows.ts';
import { chromiumFixture } from '../lib/fixture.ts';
import { fill, waitFor } from '../lib/page-driver.ts';
import { profile, type BlobMode } from '../lib/service.ts';
import { inPage, until } from '../lib/wait.ts';

const { blobServers } = profile;

describe('the chat page in Chromium', () => {
  const fx = chromiumFixture();
  const page = () => fx.browser.page;
  const email = `chat-self-${Date.now().toString(36)}@example.test`;
  const nativeDialogs: string[] = [];
  const onDialog = (dialog: Dialog) => {
    nativeDialogs.push(dialog.message());
    void dialog.dismiss();
  };
  beforeAll(() => {
    page().on('dialog', onDialog);
  });
  afterAll(() => {
    page().off('dialog', onDialog);
  });

  /** Waits until a toast says `text` (or matches it), and answers its text. */
  const toast = (text: string | RegExp) =>
    inPage<string>(
      fx.driver,
      `a toast ${String(text)}`,
      `const texts = [...document.querySelectorAll('.qvn-toast')].map((t) => t.textContent);
       const found = texts.find((t) => args[1] ? new RegExp(args[0]).test(t) : t === args[0]);
       return found ?? { pending: texts.join(' | ') || 'no toast' };`,
      [typeof text === 'string' ? text : text.source, typeof text !== 'string'],
    );

  const startChatWith = async (address: string) => {
    await fill(fx.driver, '#new-chat-dialog[open] [data-new-chat-email]', address);
    await fx.driver.click('#new-chat-dialog [data-new-chat-start]');
  };

  test('sign up and open the chat', async () => {
    await signUpThroughPage(fx.driver, email, 'Tr0ub4dor&3-chat', () =>
      fx.service.control.lastCode(email),
    );
    await fx.driver.load('/chat');
    await waitFor(fx.driver, '[data-page="chat"][data-chat-state="ready"]');
    await answerConsentBanner(fx.driver);
  });

  test("a bad address and an unknown one are told in the app's toasts, translated, above the dialog", async () => {
    await fx.driver.click('[data-new-chat]');
    await startChatWith('foo');
    // The toast sits inside the open dialog, so the dialog's backdrop does not cover it.
    expect(await toast('Please enter a valid email address.')).toBeTruthy();
    expect(
      await fx.driver.evaluate<boolean>(
        `return !!document.querySelector('#new-chat-dialog[open] .qvn-toast');`,
      ),
    ).toBe(true);
    await startChatWith('nobody-here@example.test');
    expect(await toast('Failed: User not found')).toBeTruthy();
    expect(nativeDialogs).toEqual([]);
  });

  test('a note to self opens with the own address', async () => {
    if (
      !(await fx.driver.evaluate<boolean>(
        `return !!document.querySelector('#new-chat-dialog[open]');`,
      ))
    )
      await fx.driver.click('[data-new-chat]');
    await startChatWith(email);
    await waitFor(fx.driver, '[data-message-form]');
  });

  test('a microphone that cannot be had is told in a toast', async () => {
    // Headless Chromium without a fake device grants no microphone.
    await fx.driver.click('[data-message-form] [aria-label="Record"]');
    expect(await toast('Microphone access denied or not supported.')).toBeTruthy();
    expect(nativeDialogs).toEqual([]);
  });

  test('the emoji picker takes the theme of each opening', async () => {
    const themeAtOpening = async (theme: string) => {
      await fx.driver.evaluate(
        `document.documentElement.setAttribute('data-theme', args[0]);`,
        theme,
      );
      await fx.driver.click('[data-message-form] [aria-label="Emoji"]');
      const scheme = await inPage<string>(
        fx.driver,
        'the emoji picker',
        `return document.querySelector('#emoji_picker')?.className || { pending: 'no picker' };`,
      );
      await fx.driver.click('[data-conversation-name]');
      await until(
        'the picker closed',
        async () =>
          !(await fx.driver.evaluate<boolean>(`return !!document.querySelector('#emoji_picker');`)),
      );
      return scheme;
    };
    expect(await themeAtOpening('qvn-dark')).toBe('dark');
    expect(await themeAtOpening('qvn-light')).toBe('light');
  });

  const blobModes = (modes: BlobMode[]) =>
    Promise.all(modes.map((mode, index) => fx.service.control.blobMode(index, mode)));

  /** Sends a PNG of `width` by 2 pixels; answers the URL of the picture in the conversation. */
  async function sendPicture(width: number): Promise<string> {
    // Messages of the same second come in no fixed order: the new picture is the one not seen yet.
    const before = await fx.driver.evaluate<string[]>(
      `return [...document.querySelectorAll('[data-messages] img[alt="Attachment"]')].map((i) => i.src);`,
    );
    await fx.driver.evaluate(
      `const canvas = document.createElement('canvas');
       canvas.width = args[0]; canvas.height = 2;
       const blob = await new Promise((done) => canvas.toBlob(done, 'image/png'));
       const input = document.querySelector('[data-attach-input]');
       const files = new DataTransfer();
       files.items.add(new File([blob], 'dot.png', { type: 'image/png' }));
       input.files = files.files;
       input.dispatchEvent(new Event('change', { bubbles: true }));`,
      width,
    );
    return inPage<string>(
      fx.driver,
      `the picture ${width} px wide shown`,
      `const images = [...document.querySelectorAll('[data-messages] img[alt="Attachment"]')];
       const img = images.find((i) => !args[0].includes(i.src));
       return img && img.complete && img.naturalWidth === args[1] ? img.src : { pending: img ? 'loading ' + img.src : images.length + ' pictures' };`,
      [before, width],
    );
  }

  test.each<[BlobMode, number]>([
    ['created', 3],
    ['no-preflight', 4],
    ['auth-on-put', 5],
    ['redirect', 6],
  ])('a picture goes to the first blob server when it is in %s mode', async (mode, width) => {
    await blobModes([mode, 'accept', 'accept']);
    const url = await sendPicture(width);
    expect(url.startsWith(`${blobServers[0]}/`)).toBe(true);
    const sha = /\/([0-9a-f]{64})\.png$/.exec(url)?.[1];
    expect((await fx.service.control.blobs(0)).map((b) => b.sha256)).toContain(sha);
    expect((await fx.service.control.blobs(1)).map((b) => b.sha256)).not.toContain(sha);
  });

  test('a picture opens in a new window that has no hold on the chat', async () => {
    const popup = page().context().waitForEvent('page');
    await fx.driver.click('[data-messages] img[alt="Attachment"]');
    const opened = await popup;
    expect(await opened.evaluate(() => window.opener)).toBeNull();
    expect(opened.url()).toMatch(/\/[0-9a-f]{64}\.png$/);
    await opened.close();
  });

  test('when every blob server refuses, the toast gives their reasons and nothing is sent', async () => {
    const messages = () =>
      fx.driver.evaluate<number>(`return document.querySelectorAll('[data-message-id]').length;`);
    const before = await messages();
    await blobModes(['fail', 'fail', 'fail']);
    await fx.driver.evaluate(
      `const input = document.querySelector('[data-attach-input]');
       const files = new DataTransfer();
       files.items.add(new File(['notes'], 'notes.txt', { type: 'text/plain' }));
       input.files = files.files;
       input.dispatchEvent(new Event('change', { bubbles: true }));`,
    );
    const hosts = blobServers.map((origin) => new URL(origin).host);
    const text = await toast(/^Upload failed\. /);
    expect(text).toBe(
      `Upload failed. ${hosts.map((h) => `${h}: Uploads are switched off on this server`).join('; ')}`,
    );
    expect(text).not.toContain('console');
    // The input is usable again and nothing went out.
    await waitFor(fx.driver, '[data-message-input]:not([disabled])');
    expect(await messages()).toBe(before);
    expect(nativeDialogs).toEqual([]);
  });
});
