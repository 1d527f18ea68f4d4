// The assistant end to end against the stand-in, written once for both engines: a chat answer,
// a delayed answer that lands in the conversation it was asked in while another one is open,
// conversations that survive a restart and sit sealed in IndexedDB, an image generated and saved
// into the vault (listed, and downloadable as the PNG), a document whose page is left at once
// after typing, saved into the vault with its text all the same, and the document studio's Ask
// AI with what it sends and where its result goes. The image is saved to the device too, through
// the save dialog in the shell and as a download in Chromium.
import { expect, test } from 'vitest';
import { chunkExporting, webDist } from './browser.ts';
import { answerConsentBanner, signUpThroughPage } from './file-flows.ts';
import { fill, textOf, waitFor, waitForPage, type PageDriver } from './page-driver.ts';
import type { LocalService, StoredItem } from './service.ts';
import { inPage, until } from './wait.ts';

export interface AiFlowContext {
  service: () => LocalService;
  driver: () => PageDriver;
  /** Ends the page life (the shell's process, the browser's page) and starts a new one. */
  restart: () => Promise<void>;
  /** Runs `click`, which saves a file to the device, and answers what was saved (and its name, where the engine tells it). */
  savedToDevice: (click: () => Promise<void>) => Promise<{ bytes: Buffer; name?: string }>;
}

const PNG_MAGIC = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);

const answerTo = (prompt: string, seen: number) => `Answer to "${prompt}" (${seen} messages seen).`;

/** The texts of the bubbles on screen, in order. */
const bubbles = (driver: PageDriver) =>
  driver.evaluate<string[]>(
    `return [...document.querySelectorAll('[data-chat-messages] [data-message-role]')].map((e) => e.textContent.trim());`,
  );

const showsBubbles = (driver: PageDriver, expected: string[]) =>
  inPage(
    driver,
    `the bubbles ${JSON.stringify(expected)}`,
    `const shown = [...document.querySelectorAll('[data-chat-messages] [data-message-role]')].map((e) => e.textContent.trim());
     return JSON.stringify(shown) === JSON.stringify(args[0]) || { pending: JSON.stringify(shown) };`,
    [expected],
  );

async function ask(driver: PageDriver, prompt: string): Promise<void> {
  await fill(driver, '#ai-chat-input', prompt);
  await driver.click('[data-action="send"]');
}

async function openConversation(driver: PageDriver, title: string): Promise<void> {
  if (
    !(await driver.evaluate<boolean>(
      `return !!document.querySelector('[data-conversation-list]');`,
    ))
  ) {
    await driver.click('[data-action="toggle-panel"]');
  }
  await inPage(
    driver,
    `the conversation "${title}" in the list`,
    `const b = [...document.querySelectorAll('[data-conversation-list] [data-action="open-conversation"]')].find((e) => e.textContent.trim() === args[0]);
     if (!b) return { pending: [...document.querySelectorAll('[data-conversation-list] li')].map((e) => e.textContent.trim()).join(' | ') };
     b.click(); return true;`,
    [title],
  );
}

/** fetchAndDecryptFile in the page: the plain bytes as base64 and the name. */
const decryptInPage = (driver: PageDriver, fileId: string) =>
  driver.evaluate<{ base64: string; name: string }>(
    `const m = await import(args[0]);
     const r = await m.fetchAndDecryptFile({ FileId: args[1], Filename: '' });
     const bytes = new Uint8Array(await r.decryptedBlob.arrayBuffer());
     let text = ''; for (const b of bytes) text += String.fromCharCode(b);
     return { base64: btoa(text), name: r.decryptedFilename };`,
    chunkExporting(webDist(), 'download', 'fetchAndDecryptFile'),
    fileId,
  );

/** Waits for a stored file of the account for which `accept` holds. */
const storedFile = (
  service: LocalService,
  email: string,
  what: string,
  accept: (item: StoredItem) => boolean,
) =>
  until(`${what} in the stand-in`, async () =>
    (await service.control.items(email)).find((i) => !i.is_folder && accept(i)),
  );

export function aiFlows(ctx: AiFlowContext): void {
  const email = `ai-${Date.now().toString(36)}@example.test`;
  const password = 'Tr0ub4dor&3-assist';
  const first = 'hello assistant';

  test('sign up, ask the assistant and see its answer', async () => {
    const driver = ctx.driver();
    // Completed uploads answer their file_id in this form, which the document's later saves use.
    await ctx.service().control.answerForm('snake');
    await signUpThroughPage(driver, email, password, () => ctx.service().control.lastCode(email));
    await answerConsentBanner(driver);
    await driver.click('#open_chatbot_dialog');
    await waitForPage(driver, '/ai/chat');
    await ask(driver, first);
    await showsBubbles(driver, [first, answerTo(first, 1)]);
    expect(await textOf(driver, '[data-chat-title]')).toBe(first);
  });

  test('a delayed answer lands in the conversation it was asked in', async () => {
    const driver = ctx.driver();
    const fault = await ctx
      .service()
      .control.addFault({ path: 'ai/chat', method: 'POST', delayMs: 6000, times: 1 });
    try {
      await ask(driver, 'and a follow-up');
      await waitFor(driver, '[data-pending-reply]');
      await driver.click('[data-action="new-conversation"]');
      await until(
        'the new conversation on screen',
        async () => (await textOf(driver, '[data-chat-title]')) === 'New conversation',
      );
      // Still awaited: the switch happened before the answer came.
      expect(
        await driver.evaluate<boolean>(`return !!document.querySelector('[data-action="stop"]');`),
      ).toBe(true);
      expect(
        await driver.evaluate<boolean>(`return !document.querySelector('[data-pending-reply]');`),
      ).toBe(true);
      await waitFor(driver, '[data-action="send"]', 60_000);
      expect(await bubbles(driver)).toEqual([]);
    } finally {
      await ctx
        .service()
        .control.removeFault(fault.id)
        .catch(() => undefined);
    }
    await openConversation(driver, first);
    await showsBubbles(driver, [
      first,
      answerTo(first, 1),
      'and a follow-up',
      answerTo('and a follow-up', 3),
    ]);
  });

  test('conversations survive a restart and are sealed at rest', async () => {
    await ctx.restart();
    const driver = ctx.driver();
    await driver.load('/ai/chat');
    await waitForPage(driver, '/ai/chat');
    await showsBubbles(driver, [
      first,
      answerTo(first, 1),
      'and a follow-up',
      answerTo('and a follow-up', 3),
    ]);
    expect(await textOf(driver, '[data-chat-title]')).toBe(first);
    const stored = await driver.evaluate<string>(
      `const db = await new Promise((ok, fail) => { const r = indexedDB.open('quorvane_ai'); r.onsuccess = () => ok(r.result); r.onerror = () => fail(r.error); });
       const rows = await new Promise((ok, fail) => { const q = db.transaction('ai_conversations').objectStore('ai_conversations').getAll(); q.onsuccess = () => ok(q.result); q.onerror = () => fail(q.error); });
       db.close();
       return JSON.stringify(rows, (k, v) => (v instanceof Uint8Array ? [...v].map((b) => String.fromCharCode(b)).join('') : v));`,
    );
    expect(JSON.parse(stored)).toHaveLength(1);
    expect(stored).not.toContain('hello');
    expect(stored).not.toContain('follow-up');
    expect(stored).not.toContain('Answer to');
  });

  test('generate an image, save it into the vault, find it listed and downloadable', async () => {
    const driver = ctx.driver();
    const prompt = 'A red fox, in snow!';
    await driver.load('/ai/image');
    await waitForPage(driver, '/ai/image');
    await fill(driver, '#image-prompt', prompt);
    await driver.click('[data-action="generate"]');
    await inPage(
      driver,
      'the generated image shown',
      `const img = document.querySelector('[data-generated-image]'); return (img && img.complete && img.naturalWidth > 0) || { pending: img ? 'loading' : 'none' };`,
    );
    const saved = await ctx.savedToDevice(() => driver.click('[data-action="save-device"]'));
    expect(saved.bytes.subarray(0, 8)).toEqual(PNG_MAGIC);
    if (saved.name) expect(saved.name).toMatch(/^a-red-fox-in-snow-\d+\.png$/);
    expect(
      await driver.evaluate<string | null>(
        `return document.querySelector('[data-image-error]')?.textContent ?? null;`,
      ),
    ).toBeNull();
    await driver.click('[data-action="save-vault"]');
    await until(
      'the saved status',
      async () => (await textOf(driver, '[data-image-status]')) === 'Saved to your vault',
    );
    const item = await storedFile(
      ctx.service(),
      email,
      'the image',
      (i) => i.file_type === 'photo',
    );
    expect(item.file_name).not.toContain('fox');
    await driver.load('/dashboard');
    await waitFor(
      driver,
      `#user-file-list [data-record-name^="a-red-fox-in-snow-"][data-record-name$=".png"]`,
    );
    const file = await decryptInPage(driver, item.id);
    expect(file.name).toMatch(/^a-red-fox-in-snow-\d+\.png$/);
    expect(Buffer.from(file.base64, 'base64')).toEqual(saved.bytes);
  });

  test('a document left at once after typing is saved into the vault, a blank title under a name', async () => {
    const driver = ctx.driver();
    const text = 'Shopping: bread, olives, figs';
    await driver.click('#addnew_button');
    await waitFor(driver, '#addnew-menu #new_document');
    await driver.click('#new_document');
    await waitForPage(driver, '/ai/document');
    await fill(driver, '#document-title', '   ');
    await fill(driver, '#document-editor', text);
    await driver.click('[aria-label="Back to vault"]');
    await waitForPage(driver, '/dashboard');
    const item = await storedFile(
      ctx.service(),
      email,
      'the document',
      (i) => i.file_type === 'document',
    );
    const file = await decryptInPage(driver, item.id);
    expect([file.name, Buffer.from(file.base64, 'base64').toString('utf8')]).toEqual([
      'Untitled document.txt',
      text,
    ]);
    await driver.click('[data-nav="refresh"]');
    await waitFor(driver, '#user-file-list [data-record-name="Untitled document.txt"]');
  });
  test("the document studio's Ask AI reads the document, asks for 1500 tokens, and its result goes in as chosen", async () => {
    const driver = ctx.driver();
    const control = ctx.service().control;
    await driver.load('/ai/document');
    await waitFor(driver, '#document-editor');
    // An empty document first: the draft instructions, and Insert makes the result the document.
    let content = '';
    const instructions = (text: string) =>
      text === ''
        ? 'You are helping the user draft a new document. Respond with plain text only.'
        : 'You are assisting the user with their document. Current document text follows between <<< and >>>.\n\n<<<\n' +
          text +
          '\n>>>\n\nRespond with the requested transformation only — no preamble, no commentary. Output plain text suitable to drop into the document.';
    const steps: [
      string,
      'insert' | 'append' | 'replace',
      (before: string, r: string) => string,
    ][] = [
      ['Draft a list of figures', 'insert', (_before, r) => r],
      ['Summarise this', 'insert', (before, r) => `${before}\n${r}`],
      ['Continue it', 'append', (before, r) => `${before}\n\n${r}`],
      ['Rewrite it', 'replace', (_before, r) => r],
    ];
    for (const [prompt, how, expected] of steps) {
      const since = (await control.requests()).at(-1)?.seq ?? 0;
      await driver.click('[data-action="ask-ai"]');
      await waitFor(driver, '#document-ask-dialog[open] #document-ask-prompt');
      await fill(driver, '#document-ask-prompt', prompt);
      await driver.click('[data-action="ask-generate"]');
      await waitFor(driver, '[data-ask-result]');
      const sent = (await control.requests({ since, target: 'api' })).filter(
        (r) => r.method === 'POST' && r.path.endsWith('/ai/chat'),
      );
      const system = instructions(content);
      expect(sent.map((r) => r.body)).toEqual([
        { messages: [{ role: 'user', content: prompt }], system, max_tokens: 1500 },
      ]);
      const result = `Answer to "${prompt}" (1 messages seen, ${system.length} characters of instructions).`;
      expect(await textOf(driver, '[data-ask-result]')).toBe(result);
      await driver.click(`[data-action="${how}"]`);
      content = expected(content, result);
      await inPage(
        driver,
        `the document after ${how}`,
        `const v = document.querySelector('#document-editor').value; return v === args[0] || { pending: v };`,
        [content],
      );
    }
    await driver.click('[data-action="save"]');
    await inPage(
      driver,
      'the document to be saved',
      `const s = document.querySelector('[data-document-status]').textContent; return s.startsWith('Saved at') || { pending: s };`,
    );
  });
}
