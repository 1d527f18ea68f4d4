// The chat against relays nobody here wrote: the stand-in runs @nostr-relay/core (its validator and
// SQLite repository, over ws) on the profile's three relay addresses. A in the real shell and B in
// Chromium write to each other and A sends a picture; both answer every relay's authentication
// challenge with their own keys. A picture whose blob server redirects its download to another
// origin, which the shell's policy does not admit, shows in the shell as a note with its link.
import { describe, expect, test } from 'vitest';
import { answerConsentBanner, signUpThroughPage } from '../lib/file-flows.ts';
import { shellFixture } from '../lib/fixture.ts';
import { fill, waitFor, type PageDriver } from '../lib/page-driver.ts';
import { profile } from '../lib/service.ts';
import { inPage, until } from '../lib/wait.ts';

const shows = (driver: PageDriver, text: string) =>
  inPage<'own' | 'other'>(
    driver,
    `the message "${text}"`,
    `const found = [...document.querySelectorAll('[data-message-id]')].find((m) => m.querySelector('[data-message-content]')?.textContent === args[0]);
     return found ? (found.dataset.own === 'true' ? 'own' : 'other') : { pending: document.querySelector('[data-messages]')?.textContent ?? 'no conversation' };`,
    [text],
  );

async function openChat(driver: PageDriver): Promise<void> {
  await driver.load('/chat');
  await waitFor(driver, '[data-page="chat"][data-chat-state="ready"]');
  await answerConsentBanner(driver);
}

async function write(driver: PageDriver, text: string): Promise<void> {
  await fill(driver, '[data-message-input]', text);
  await driver.click('[data-message-form] [aria-label="Send"]');
}

/** Attaches a PNG of `width` by 2 pixels to the open conversation. */
const attachPicture = (driver: PageDriver, width: number) =>
  driver.evaluate(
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

describe('chat through @nostr-relay/core relays', () => {
  const fx = shellFixture({ service: { relays: 'nostr-relay-core' }, browser: {} });
  const { driver: a, chromium: b } = fx;
  const stamp = Date.now().toString(36);
  const emailA = `interop-a-${stamp}@example.test`;
  const emailB = `interop-b-${stamp}@example.test`;
  const password = 'Tr0ub4dor&3-interop';

  test('A in the shell and B in Chromium write to each other', async () => {
    const code = (email: string) => () => fx.service.control.lastCode(email);
    await Promise.all([
      signUpThroughPage(a, emailA, password, code(emailA)),
      signUpThroughPage(b, emailB, password, code(emailB)),
    ]);
    await openChat(a);
    await a.click('[data-new-chat]');
    await fill(a, '#new-chat-dialog[open] [data-new-chat-email]', emailB);
    await a.click('#new-chat-dialog [data-new-chat-start]');
    await waitFor(a, '[data-message-form]');
    await write(a, 'Hello B, through another relay');
    expect(await shows(a, 'Hello B, through another relay')).toBe('own');

    await openChat(b);
    await b.click('[data-contact]');
    expect(await shows(b, 'Hello B, through another relay')).toBe('other');
    await write(b, 'Hi A, it came through');
    expect(await shows(a, 'Hi A, it came through')).toBe('other');

    // Every relay holds the wraps of both messages and both copies to self, and saw both
    // accounts authenticate.
    const relays = await fx.service.control.relays();
    expect(relays.map((r) => r.events)).toEqual([4, 4, 4]);
    for (const relay of relays) expect(new Set(relay.authenticated).size).toBe(2);
  }, 300_000);

  test('a picture from the shell reaches B', async () => {
    await attachPicture(a, 3);
    const blob = await until(
      'the picture on the blob server',
      async () => (await fx.service.control.blobs(0))[0],
    );
    const width = await inPage<number>(
      b,
      'the picture shown',
      `const img = document.querySelector('[data-messages] img[alt="Attachment"]');
       return img && img.complete && img.naturalWidth > 0 ? img.naturalWidth : { pending: img ? 'loading ' + img.src : 'no image' };`,
    );
    expect(width).toBe(3);
    expect(
      await b.evaluate<string>(
        `return document.querySelector('[data-messages] img[alt="Attachment"]').src;`,
      ),
    ).toMatch(new RegExp(`/${blob.sha256}\\.png$`));
  });

  test('a picture whose server redirects elsewhere shows in the shell as a note with its link', async () => {
    await fx.service.control.blobMode(0, 'redirect');
    await attachPicture(b, 5);
    const blobs = await until('the second picture on the blob server', async () => {
      const all = await fx.service.control.blobs(0);
      return all.length === 2 && all;
    });
    const url = `${profile.blobServers[0]}/${blobs[1]!.sha256}.png`;
    // Chromium has no such policy: it follows the redirect and shows the picture.
    await inPage<boolean>(
      b,
      'the redirected picture in Chromium',
      `const img = [...document.querySelectorAll('[data-messages] img[alt="Attachment"]')].find((i) => i.src === args[0]);
       return (img && img.complete && img.naturalWidth === 5) || { pending: img ? 'loading' : 'no image' };`,
      [url],
    );
    // The note of this picture by its link: A's own first picture, if it was still loading when
    // the server began to redirect, gives way to a note of its own.
    const note = await inPage<{ text: string; shownAsImage: boolean }>(
      a,
      'the note in place of the redirected picture',
      `const note = [...document.querySelectorAll('[data-attachment-unavailable]')].find((n) => n.querySelector('a')?.href === args[0]);
       if (!note) return { pending: 'no note for ' + args[0] };
       return {
         text: note.firstElementChild.textContent,
         shownAsImage: [...document.querySelectorAll('[data-messages] img[alt="Attachment"]')].some((i) => i.src === args[0]),
       };`,
      [url],
    );
    expect(note).toEqual({ text: 'Cannot show this attachment here.', shownAsImage: false });
    await fx.service.control.blobMode(0, 'accept');
  });
});
