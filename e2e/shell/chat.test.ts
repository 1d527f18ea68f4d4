// The encrypted chat end to end with two accounts: A in the real shell, B in Chromium, both on
// the stand-in's three relays and blob servers. A adds B by e-mail and writes; B reads it (stored
// sealed) and answers; an attachment and a voice note travel through a blob server; with two
// relays down messages still pass, with all three down the send fails visibly and the text
// stays; after a restart of the shell the conversation is still there, read from the device.
import { describe, expect, test } from 'vitest';
import { answerConsentBanner, signUpThroughPage } from '../lib/file-flows.ts';
import { shellFixture } from '../lib/fixture.ts';
import { fill, waitFor, type PageDriver } from '../lib/page-driver.ts';
import { inPage, until } from '../lib/wait.ts';

/** Waits until the open conversation shows a message whose text is `text`; answers whether it is the page's own. */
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

/** The rows of the messages table exactly as IndexedDB holds them, as JSON texts. */
const storedMessageRows = (driver: PageDriver) =>
  driver.evaluate<string[]>(`
    const name = (await indexedDB.databases()).map((d) => d.name).find((n) => n.startsWith('ChatApp_'));
    const db = await new Promise((ok, fail) => { const r = indexedDB.open(name); r.onsuccess = () => ok(r.result); r.onerror = () => fail(r.error); });
    const rows = await new Promise((ok, fail) => { const r = db.transaction('messages').objectStore('messages').getAll(); r.onsuccess = () => ok(r.result); r.onerror = () => fail(r.error); });
    db.close();
    return rows.map((row) => JSON.stringify(row));`);

/**
 * Plays the voice note `sha256` of the open conversation, muted, until it has ended; fails at once
 * when the page gave up on it and shows the link instead.
 */
const playedToItsEnd = (driver: PageDriver, sha256: string) =>
  inPage<boolean>(
    driver,
    `the voice note ${sha256} played to its end`,
    `const ours = (url) => url.endsWith('/' + args[0] + '.mp4');
     if ([...document.querySelectorAll('[data-attachment-unavailable] a')].some((a) => ours(a.href))) {
       throw new Error('the page cannot play the voice note and shows its link');
     }
     const video = [...document.querySelectorAll('[data-messages] video')].find((v) => ours(v.src));
     if (!video) return { pending: 'no player for it' };
     if (video.ended) return true;
     if (video.paused) { video.muted = true; void video.play().catch(() => {}); }
     return { pending: 'at ' + video.currentTime + ' s of ' + video.duration };`,
    [sha256],
  );

describe('chat between the shell and Chromium', () => {
  const fx = shellFixture({
    service: { onDisk: true },
    browser: { args: ['--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream'] },
  });
  const { driver: a, chromium: b } = fx;
  const stamp = Date.now().toString(36);
  const emailA = `chat-a-${stamp}@example.test`;
  const emailB = `chat-b-${stamp}@example.test`;
  const password = 'Tr0ub4dor&3-chat';

  const allRelays = (mode: 'accept' | 'down') =>
    Promise.all([0, 1, 2].map((i) => fx.service.control.relayMode(i, mode)));

  test('A adds B by e-mail and writes; B reads it, stored sealed, and answers', async () => {
    const code = (email: string) => () => fx.service.control.lastCode(email);
    await Promise.all([
      signUpThroughPage(a, emailA, password, code(emailA)),
      signUpThroughPage(b, emailB, password, code(emailB)),
    ]);

    await openChat(a);
    await a.click('[data-new-chat]');
    await fill(a, '#new-chat-dialog[open] [data-new-chat-email]', emailB);
    await a.click('#new-chat-dialog [data-new-chat-start]');
    // The conversation opens at once under the contact's key; its name follows when the stored
    // contact is read back.
    await inPage(
      a,
      'the conversation named by the e-mail',
      `const name = document.querySelector('[data-conversation-name]')?.textContent;
       return name === args[0] || { pending: name ?? 'no conversation' };`,
      [emailB],
    );
    await write(a, 'Hello B, this is A');
    expect(await shows(a, 'Hello B, this is A')).toBe('own');
    // The relays hold the receiver's wrap and the own copy, sealed.
    const held = await fx.service.control.relayEvents(0);
    expect(held.map((e) => e.kind)).toEqual([1059, 1059]);
    expect(held.some((e) => e.content.includes('Hello B'))).toBe(false);

    await openChat(b);
    await b.click('[data-contact]');
    expect(await shows(b, 'Hello B, this is A')).toBe('other');
    const rows = await storedMessageRows(b);
    expect(rows).toHaveLength(1);
    expect(rows[0]).not.toContain('Hello B');
    await write(b, 'Hi A, B here');
    expect(await shows(b, 'Hi A, B here')).toBe('own');
    expect(await shows(a, 'Hi A, B here')).toBe('other');
  }, 300_000);

  test('the emoji picker adds the chosen emoji to the text and closes on a click outside', async () => {
    await b.click('[data-message-form] [aria-label="Emoji"]');
    const emoji = await inPage<string>(
      b,
      'the emoji buttons',
      `const button = document.querySelector('#emoji_picker')?.shadowRoot?.querySelector('.tabpanel button.emoji');
       if (!button) return { pending: 'no emoji yet' };
       button.click();
       return button.textContent;`,
    );
    // The picker looks the emoji up in its database before it tells the page.
    const typed = await inPage<string>(
      b,
      'the emoji in the input',
      `return document.querySelector('[data-message-input]').value || { pending: 'an empty input' };`,
    );
    expect(typed).toBe(emoji);
    await b.click('[data-conversation-name]');
    await until(
      'the picker closed',
      async () => !(await b.evaluate<boolean>(`return !!document.querySelector('#emoji_picker');`)),
    );
    await fill(b, '[data-message-input]', '');
  });

  test('a picture sent from the shell reaches B through the blob server and opens', async () => {
    await a.evaluate(`
      const canvas = document.createElement('canvas');
      canvas.width = 3; canvas.height = 2;
      const blob = await new Promise((done) => canvas.toBlob(done, 'image/png'));
      const input = document.querySelector('[data-attach-input]');
      const files = new DataTransfer();
      files.items.add(new File([blob], 'dot.png', { type: 'image/png' }));
      input.files = files.files;
      input.dispatchEvent(new Event('change', { bubbles: true }));`);
    const blob = await until(
      'the picture on the blob server',
      async () => (await fx.service.control.blobs(0))[0],
    );
    expect(blob.type).toBe('image/png');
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

  test('voice notes recorded with the fake microphones reach the other side', async () => {
    // Stop once the recorder has captured something: a stop before that sends nothing.
    const captured =
      '[data-message-form] [aria-label="Stop recording"]:not([data-recorded-bytes="0"])';
    await b.click('[data-message-form] [aria-label="Record"]');
    await waitFor(b, captured);
    expect(
      await b.evaluate<string>(
        `return document.querySelector('[data-message-input]').placeholder;`,
      ),
    ).toBe('Recording audio...');
    await b.click('[data-message-form] [aria-label="Stop recording"]');
    const voice = await until('the voice note on the blob server', async () =>
      (await fx.service.control.blobs(0)).find((x) => x.type === 'audio/mp4'),
    );
    expect(voice.size).toBeGreaterThan(0);
    await waitFor(a, `[data-messages] video[src$="/${voice.sha256}.mp4"]`);

    // The shell records too, from WebKit's mock microphone under automation.
    await a.click('[data-message-form] [aria-label="Record"]');
    await waitFor(a, captured);
    await a.click('[data-message-form] [aria-label="Stop recording"]');
    const fromShell = await until('the voice note of the shell on the blob server', async () =>
      (await fx.service.control.blobs(0)).find(
        (x) => x.type === 'audio/mp4' && x.sha256 !== voice.sha256,
      ),
    );
    expect(fromShell.size).toBeGreaterThan(0);
    // Shown is not enough: Chromium may refuse the file only when it decodes it. Stopped right
    // after the first piece, this note is WebKit's closing fragment alone.
    expect(await playedToItsEnd(b, fromShell.sha256)).toBe(true);
  });

  test('with two relays down messages pass; with all three down the send fails and the text stays', async () => {
    await fx.service.control.relayMode(0, 'down');
    await fx.service.control.relayMode(1, 'down');
    await write(a, 'Through the last relay');
    expect(await shows(a, 'Through the last relay')).toBe('own');
    expect(await shows(b, 'Through the last relay')).toBe('other');

    await fx.service.control.relayMode(2, 'down');
    await write(a, 'Nobody hears this');
    await waitFor(a, '[data-send-error]');
    expect(
      await a.evaluate<string>(`return document.querySelector('[data-send-error]').textContent;`),
    ).toMatch(/^Failed: /);
    expect(
      await a.evaluate<string>(`return document.querySelector('[data-message-input]').value;`),
    ).toBe('Nobody hears this');
    const texts = await a.evaluate<string[]>(
      `return [...document.querySelectorAll('[data-message-content]')].map((m) => m.textContent);`,
    );
    expect(texts).not.toContain('Nobody hears this');
  });

  test('after a restart of the shell the conversation is read from the device', async () => {
    // The relays stay down: what shows comes from the encrypted local database alone.
    await fx.restart();
    await openChat(a);
    await a.click('[data-contact]');
    for (const text of ['Hello B, this is A', 'Hi A, B here', 'Through the last relay'])
      await shows(a, text);
    await allRelays('accept');
  });
});
