// The chat page's state and its send: the open conversation, the list, the awaited reply. A
// reply belongs to the conversation it was asked in: the user may open another conversation, or
// start a new one, while it is awaited, and the reply is then appended to and saved with the
// conversation that asked, never with the one on screen. One request runs at a time per page.
import { createSignal } from 'solid-js';
import type { AiChatEvent, AiMessage } from './ai-api';
import type { AiConversation } from './conversation-store';

export const NEW_CONVERSATION_TITLE = 'New conversation';
const TITLE_LENGTH = 60;

export interface AiFileContext {
  filename: string;
  content: string;
}

/** A conversation as the page holds it: `key` tells apart the conversations of this page life. */
export interface OpenConversation extends AiConversation {
  key: number;
}

export interface ChatSessionDeps {
  stream: (messages: AiMessage[], signal: AbortSignal) => AsyncIterable<AiChatEvent>;
  open: () => Promise<boolean>;
  list: () => Promise<AiConversation[]>;
  save: (conversation: AiConversation) => Promise<number | undefined>;
  rename: (id: number, title: string) => Promise<boolean>;
  remove: (id: number) => Promise<void>;
  now?: () => number;
}

export function fileContextMessage(context: AiFileContext): AiMessage {
  return {
    role: 'system',
    content:
      'The user is asking about a file from their vault. The file is "' +
      context.filename +
      '". Its contents follow between <<< and >>>. Answer their questions concisely and ground every claim in the text. ' +
      'If a question has no answer in the file, say so.\n\n<<<\n' +
      context.content +
      '\n>>>',
  };
}

export function titleOfPrompt(text: string): string {
  return text.length > TITLE_LENGTH ? `${text.slice(0, TITLE_LENGTH)}…` : text;
}

export function createChatSession(deps: ChatSessionDeps) {
  const now = deps.now ?? Date.now;
  let keys = 0;
  const fresh = (title = NEW_CONVERSATION_TITLE): OpenConversation => ({
    key: ++keys,
    title,
    messages: [],
    updated_at: now(),
  });

  const [conversations, setConversations] = createSignal<AiConversation[]>([]);
  const [current, setCurrent] = createSignal<OpenConversation>(fresh());
  const [input, setInput] = createSignal('');
  const [awaiting, setAwaiting] = createSignal(false);
  const [liveText, setLiveText] = createSignal('');
  const [usageKey, setUsageKey] = createSignal(0);
  const [fileContext, setFileContext] = createSignal<AiFileContext | null>(null);

  // The conversation whose reply is awaited; renames and deletes made meanwhile reach it here.
  let pending: { conversation: OpenConversation; deleted: boolean } | null = null;
  let controller: AbortController | null = null;

  const reload = async () => setConversations(await deps.list());

  /** True while the reply awaited belongs to the conversation on screen. */
  const awaitingHere = () =>
    awaiting() && pending !== null && pending.conversation.key === current().key;

  async function start(
    handoff: { fileName?: string; contentPreview?: string } | null,
    prompt: string | null,
  ): Promise<void> {
    const opened = await deps.open();
    if (handoff?.fileName && handoff.contentPreview) {
      setFileContext({ filename: handoff.fileName, content: handoff.contentPreview });
      setCurrent(fresh(`Analyzing ${handoff.fileName}`));
      return;
    }
    if (opened) {
      await reload();
      const newest = conversations()[0];
      if (newest) setCurrent({ ...newest, key: ++keys });
    }
    if (prompt) {
      setCurrent(fresh());
      setInput(prompt);
      await send();
    }
  }

  function select(conversation: AiConversation): void {
    // The conversation being answered is the one object the reply will land in.
    if (
      pending &&
      conversation.id !== undefined &&
      pending.conversation.id === conversation.id &&
      !pending.deleted
    ) {
      setCurrent(pending.conversation);
      return;
    }
    setCurrent({ ...conversation, key: ++keys });
  }

  function startNew(): void {
    setCurrent(fresh());
  }

  async function send(): Promise<void> {
    const text = input().trim();
    if (!text || awaiting()) return;
    const asked = current();
    const context = fileContext();
    const messages: AiMessage[] = [
      ...(context ? [fileContextMessage(context)] : []),
      ...asked.messages,
      { role: 'user', content: text },
    ];
    const title =
      !asked.title || asked.title === NEW_CONVERSATION_TITLE ? titleOfPrompt(text) : asked.title;
    const target: OpenConversation = { ...asked, title, messages };
    pending = { conversation: target, deleted: false };
    setInput('');
    setLiveText('');
    setCurrent(target);
    setAwaiting(true);
    setFileContext(null);

    controller = new AbortController();
    const signal = controller.signal;
    let reply = '';
    try {
      for await (const event of deps.stream(messages, signal)) {
        if (event.error) {
          reply += `\n\n[Error: ${event.error}]`;
          break;
        }
        reply += event.delta;
        setLiveText(reply);
        if (event.done) break;
      }
    } catch (error) {
      if (!signal.aborted)
        reply += `\n\n[Stream error: ${(error instanceof Error && error.message) || 'unknown'}]`;
    }

    const answered = pending;
    controller = null;
    const finished: OpenConversation = {
      ...answered.conversation,
      messages: [...answered.conversation.messages, { role: 'assistant', content: reply }],
      updated_at: now(),
    };
    // Until the list is reloaded its entry of this conversation is older than the reply, so an
    // entry opened meanwhile resolves to this object through `pending`.
    answered.conversation = finished;
    setAwaiting(false);
    setLiveText('');
    setUsageKey((k) => k + 1);
    if (current().key === finished.key) setCurrent(finished);
    try {
      if (answered.deleted) return;
      const id = await deps.save(finished);
      if (id !== undefined && finished.id === undefined) {
        answered.conversation = { ...answered.conversation, id };
        if (current().key === finished.key) setCurrent(answered.conversation);
      }
      await reload();
    } finally {
      if (pending === answered) pending = null;
    }
  }

  function stop(): void {
    controller?.abort();
  }

  /** Stores a non-blank title; false leaves the rename field open. */
  async function rename(id: number, title: string): Promise<boolean> {
    const trimmed = title.trim();
    if (!trimmed) return false;
    await deps.rename(id, trimmed);
    if (pending?.conversation.id === id)
      pending.conversation = { ...pending.conversation, title: trimmed };
    if (current().id === id) setCurrent({ ...current(), title: trimmed });
    await reload();
    return true;
  }

  async function remove(id: number): Promise<void> {
    await deps.remove(id);
    if (pending?.conversation.id === id) pending.deleted = true;
    await reload();
    if (current().id === id) setCurrent(fresh());
  }

  return {
    conversations,
    current,
    input,
    setInput,
    awaiting,
    awaitingHere,
    liveText,
    usageKey,
    fileContext,
    start,
    select,
    startNew,
    send,
    stop,
    rename,
    remove,
  };
}

export type ChatSession = ReturnType<typeof createChatSession>;
