import 'fake-indexeddb/auto';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import {
  clearKeyVault,
  forgetKeyCopies,
  saveDexieCacheKey,
  TEST_resetKeyVault,
} from '../crypto/key-vault';
import type { AiChatEvent, AiMessage } from './ai-api';
import { createChatSession } from './chat-session';
import {
  AI_DB_NAME,
  deleteAiConversation,
  listAiConversations,
  openAiConversationDb,
  renameAiConversation,
  saveAiConversation,
  TEST_closeAiConversationDb,
} from './conversation-store';

interface Asked {
  messages: AiMessage[];
  answer: (event: AiChatEvent) => void;
  signal: AbortSignal;
}

// A chat service the test answers by hand, so a reply can arrive whenever the test wants.
function handAnswered() {
  const asked: Asked[] = [];
  const waiters: (() => void)[] = [];
  async function* stream(messages: AiMessage[], signal: AbortSignal): AsyncIterable<AiChatEvent> {
    const event = await new Promise<AiChatEvent | null>((resolve) => {
      asked.push({ messages, answer: resolve, signal });
      signal.addEventListener('abort', () => resolve(null));
      waiters.splice(0).forEach((w) => w());
    });
    if (event) yield event;
  }
  let taken = 0;
  const nextAsk = async () => {
    while (asked.length === taken) await new Promise<void>((r) => waiters.push(r));
    return asked[taken++]!;
  };
  return { stream, asked, nextAsk };
}

function session(stream: ReturnType<typeof handAnswered>['stream']) {
  return createChatSession({
    stream,
    open: openAiConversationDb,
    list: listAiConversations,
    save: saveAiConversation,
    rename: renameAiConversation,
    remove: deleteAiConversation,
  });
}

const answer = (text: string): AiChatEvent => ({ delta: text, done: true });

/** A started session over a hand-answered service, with no file and no first question. */
async function started() {
  const service = handAnswered();
  const chat = session(service.stream);
  await chat.start(null, null);
  return { service, chat };
}

/** Asks `question` and lets the service answer `reply`, until the turn is stored. */
async function exchange(
  { service, chat }: Awaited<ReturnType<typeof started>>,
  question: string,
  reply: string,
) {
  chat.setInput(question);
  const sent = chat.send();
  (await service.nextAsk()).answer(answer(reply));
  await sent;
}

function deleteDb(name: string): Promise<void> {
  return new Promise((resolve) => {
    const request = indexedDB.deleteDatabase(name);
    request.onsuccess = request.onerror = () => resolve();
  });
}

beforeEach(async () => {
  TEST_resetKeyVault();
  await saveDexieCacheKey(crypto.getRandomValues(new Uint8Array(32)), 'someone@example.test');
});
afterEach(async () => {
  TEST_closeAiConversationDb();
  await deleteDb(AI_DB_NAME);
});

describe('a reply lands in the conversation that asked', () => {
  it('while a new conversation is open on screen', async () => {
    const { service, chat } = await started();
    chat.setInput('first question');
    const sent = chat.send();
    const ask = await service.nextAsk();
    chat.startNew();
    expect(chat.awaitingHere()).toBe(false);
    ask.answer(answer('first answer'));
    await sent;

    expect(chat.current().messages).toEqual([]);
    expect(chat.current().title).toBe('New conversation');
    const [stored] = await listAiConversations();
    expect(stored!.title).toBe('first question');
    expect(stored!.messages.map((m) => m.content)).toEqual(['first question', 'first answer']);
    expect(chat.conversations().map((c) => c.title)).toEqual(['first question']);
  });

  it('while another stored conversation is open, and back again before the reply', async () => {
    const { service, chat } = await started();
    for (const question of ['older', 'newer']) {
      chat.startNew();
      chat.setInput(question);
      const sent = chat.send();
      (await service.nextAsk()).answer(answer(`re ${question}`));
      await sent;
    }
    const [newer, older] = chat.conversations();
    chat.select(older!);
    chat.setInput('follow-up');
    const sent = chat.send();
    const ask = await service.nextAsk();
    expect(ask.messages.map((m) => m.content)).toEqual(['older', 're older', 'follow-up']);

    chat.select(newer!);
    expect(chat.current().messages.map((m) => m.content)).toEqual(['newer', 're newer']);
    // Back in the asking conversation, its question shows while the reply is awaited.
    chat.select(chat.conversations().find((c) => c.id === older!.id)!);
    expect(chat.current().messages.at(-1)!.content).toBe('follow-up');
    expect(chat.awaitingHere()).toBe(true);
    chat.select(newer!);
    ask.answer(answer('re follow-up'));
    await sent;

    expect(chat.current().id).toBe(newer!.id);
    expect(chat.current().messages.map((m) => m.content)).toEqual(['newer', 're newer']);
    const stored = await listAiConversations();
    expect(stored.map((c) => c.title)).toEqual(['older', 'newer']);
    expect(stored[0]!.messages.map((m) => m.content)).toEqual([
      'older',
      're older',
      'follow-up',
      're follow-up',
    ]);
    expect(stored[1]!.messages.map((m) => m.content)).toEqual(['newer', 're newer']);
  });

  it('keeps a rename made meanwhile and drops a reply to a deleted conversation', async () => {
    const { service, chat } = await started();
    await exchange({ service, chat }, 'one', 're one');
    const id = chat.current().id!;
    chat.setInput('two');
    let sent = chat.send();
    let ask = await service.nextAsk();
    chat.startNew();
    await chat.rename(id, '  Renamed  ');
    ask.answer(answer('re two'));
    await sent;
    expect((await listAiConversations()).map((c) => [c.title, c.messages.length])).toEqual([
      ['Renamed', 4],
    ]);

    chat.select(chat.conversations()[0]!);
    chat.setInput('three');
    sent = chat.send();
    ask = await service.nextAsk();
    await chat.remove(id);
    ask.answer(answer('re three'));
    await sent;
    expect(await listAiConversations()).toEqual([]);
  });
  it('while the answered conversation is still being saved, an older list entry opens the answer', async () => {
    const service = handAnswered();
    const saves: (() => void)[] = [];
    const chat = createChatSession({
      stream: service.stream,
      open: openAiConversationDb,
      list: listAiConversations,
      save: async (conversation) => {
        if (conversation.messages.length > 2) await new Promise<void>((r) => saves.push(r));
        return saveAiConversation(conversation);
      },
      rename: renameAiConversation,
      remove: deleteAiConversation,
    });
    await chat.start(null, null);
    chat.setInput('one');
    let sent = chat.send();
    (await service.nextAsk()).answer(answer('re one'));
    await sent;
    const [entry] = chat.conversations();
    chat.setInput('two');
    sent = chat.send();
    const ask = await service.nextAsk();
    chat.startNew();
    ask.answer(answer('re two'));
    while (saves.length === 0) await new Promise((r) => setTimeout(r, 0));
    expect(chat.awaiting()).toBe(false);
    chat.select(entry!);
    expect(chat.current().messages.map((m) => m.content)).toEqual([
      'one',
      're one',
      'two',
      're two',
    ]);
    saves[0]!();
    await sent;
    expect(chat.current().messages).toHaveLength(4);
  });
});

describe('the stored conversations', () => {
  it('are sealed at rest, title included, and open again in a new page life', async () => {
    const { service, chat } = await started();
    await exchange({ service, chat }, 'Plan my secret trip to Lisbon', 'Pack light');

    const raw = await new Promise<unknown[]>((resolve, reject) => {
      const open = indexedDB.open(AI_DB_NAME);
      open.onsuccess = () => {
        const read = open.result
          .transaction('ai_conversations')
          .objectStore('ai_conversations')
          .getAll();
        read.onsuccess = () => {
          open.result.close();
          resolve(read.result);
        };
        read.onerror = () => reject(read.error);
      };
      open.onerror = () => reject(open.error);
    });
    expect(raw).toHaveLength(1);
    const text = JSON.stringify(raw, (_, v) =>
      v instanceof Uint8Array ? new TextDecoder().decode(v) : v,
    );
    expect(text).not.toMatch(/Lisbon|Pack light/);

    TEST_closeAiConversationDb();
    const again = session(handAnswered().stream);
    await again.start(null, null);
    expect(again.current().title).toBe('Plan my secret trip to Lisbon');
    expect(again.current().messages.map((m) => m.content)).toEqual([
      'Plan my secret trip to Lisbon',
      'Pack light',
    ]);
  });

  it('are not kept without a cache key', async () => {
    TEST_closeAiConversationDb();
    await clearKeyVault();
    forgetKeyCopies();
    const service = handAnswered();
    const chat = session(service.stream);
    const started = chat.start(null, 'hello');
    (await service.nextAsk()).answer(answer('hi'));
    await started;
    expect(chat.current().messages.map((m) => m.content)).toEqual(['hello', 'hi']);
    expect(chat.conversations()).toEqual([]);
    expect(await openAiConversationDb()).toBe(false);
  });
});

describe('the first send', () => {
  it('carries a handed-over file as a system message, again with every later turn', async () => {
    const service = handAnswered();
    const chat = session(service.stream);
    await chat.start({ fileName: 'notes.txt', contentPreview: 'line one' }, null);
    expect(chat.current().title).toBe('Analyzing notes.txt');
    chat.setInput('what is in it?');
    let sent = chat.send();
    let ask = await service.nextAsk();
    ask.answer(answer('one line'));
    await sent;
    expect(ask.messages[0]!.role).toBe('system');
    expect(ask.messages[0]!.content).toContain('The file is "notes.txt"');
    expect(ask.messages[0]!.content.endsWith('\n\n<<<\nline one\n>>>')).toBe(true);
    chat.setInput('and then?');
    sent = chat.send();
    ask = await service.nextAsk();
    ask.answer(answer('nothing'));
    await sent;
    expect(ask.messages.map((m) => m.role)).toEqual(['system', 'user', 'assistant', 'user']);
    expect(chat.current().title).toBe('Analyzing notes.txt');
  });

  it('titles a conversation by its first 60 characters; an error ends the reply with its note', async () => {
    const chat = createChatSession({
      stream: async function* () {
        yield { delta: '', done: true, error: 'AI request failed (500)' };
      },
      open: async () => false,
      list: async () => [],
      save: async () => undefined,
      rename: async () => false,
      remove: async () => undefined,
    });
    await chat.start(null, null);
    chat.setInput('x'.repeat(70));
    await chat.send();
    expect(chat.current().title).toBe(`${'x'.repeat(60)}…`);
    expect(chat.current().messages.at(-1)).toEqual({
      role: 'assistant',
      content: '\n\n[Error: AI request failed (500)]',
    });
  });
});
