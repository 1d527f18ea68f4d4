// The assistant's chat page: the conversation on screen, the side panel of stored ones, the
// input, the model choice and usage, and the note that moves image or document requests to
// their studio. The state and the send live in ./chat-session.ts.
import { useNavigate } from '@solidjs/router';
import { For, Show, createEffect, createSignal, on, onCleanup, onMount } from 'solid-js';
import { displayMessage } from '../ui/toast';
import { streamAiChat } from './ai-api';
import { AiUsageMeter } from './AiUsageMeter';
import { createChatSession } from './chat-session';
import { renderChatMarkdown } from './chat-markdown';
import {
  deleteAiConversation,
  listAiConversations,
  openAiConversationDb,
  renameAiConversation,
  saveAiConversation,
} from './conversation-store';
import { classifyAiIntent, routeForAiPrompt, takeAiHandoff } from './handoff';
import { ModelSelect } from './ModelSelect';
import { useAiRouteParams } from './route-params';

const SUGGESTION_MIN_LENGTH = 8;
const INPUT_MAX_HEIGHT = 160;

export function ChatPanel() {
  const navigate = useNavigate();
  const route = useAiRouteParams();
  const chat = createChatSession({
    stream: (messages, signal) => streamAiChat(messages, { signal }),
    open: openAiConversationDb,
    list: listAiConversations,
    save: saveAiConversation,
    rename: renameAiConversation,
    remove: deleteAiConversation,
  });
  const [model, setModel] = createSignal('');
  const [panelShown, setPanelShown] = createSignal(false);
  const [renaming, setRenaming] = createSignal<number | null>(null);
  const [renameText, setRenameText] = createSignal('');
  const [dismissed, setDismissed] = createSignal(false);
  let list!: HTMLDivElement;
  let input!: HTMLTextAreaElement;

  const suggestion = () => {
    if (chat.current().messages.length > 0 || dismissed()) return 'chat';
    const text = chat.input().trim();
    return text.length >= SUGGESTION_MIN_LENGTH ? classifyAiIntent(text).kind : 'chat';
  };

  const open = (conversation: Parameters<typeof chat.select>[0]) => {
    chat.select(conversation);
    setPanelShown(false);
    setDismissed(false);
  };
  const startNew = () => {
    chat.startNew();
    setPanelShown(false);
    setDismissed(false);
  };
  const send = () => {
    setDismissed(false);
    void chat.send();
  };
  const finishRename = async (id: number) => {
    if (await chat.rename(id, renameText())) setRenaming(null);
  };

  createEffect(
    on([() => chat.current().messages.length, chat.liveText], () => {
      if (list) list.scrollTop = list.scrollHeight;
    }),
  );
  createEffect(
    on(chat.input, () => {
      if (!input) return;
      input.style.height = 'auto';
      input.style.height = `${Math.min(input.scrollHeight, INPUT_MAX_HEIGHT)}px`;
    }),
  );

  onMount(() => {
    void chat.start(takeAiHandoff(), route.takePrompt());
  });
  // Leaving the page ends the request in flight; what arrived so far is kept.
  onCleanup(() => chat.stop());

  return (
    <section
      class="page-enter mx-auto flex h-full max-w-4xl flex-col gap-2 p-3"
      data-page="ai-chat"
    >
      <header class="flex flex-wrap items-center gap-2">
        <button
          type="button"
          class="btn btn-ghost btn-sm"
          aria-label="Conversations"
          data-action="toggle-panel"
          onClick={() => setPanelShown((v) => !v)}
        >
          ☰
        </button>
        <h1 class="min-w-0 flex-1 truncate text-lg font-bold" data-chat-title>
          {chat.current().title}
        </h1>
        <ModelSelect value={model()} onChange={setModel} capability="chat" />
        <AiUsageMeter capability="chat" provider={model()} refreshKey={chat.usageKey()} />
        <button
          type="button"
          class="btn btn-sm"
          aria-label="New conversation"
          data-action="new-conversation"
          onClick={startNew}
        >
          +
        </button>
      </header>

      <Show when={panelShown()}>
        <aside class="card bg-base-200 p-2" data-conversation-panel>
          <div class="flex items-center justify-between">
            <span class="font-semibold">Conversations</span>
            <button
              type="button"
              class="btn btn-ghost btn-xs"
              aria-label="New conversation"
              onClick={startNew}
            >
              New conversation
            </button>
          </div>
          <ul class="menu menu-sm" data-conversation-list>
            <For each={chat.conversations()}>
              {(conversation) => (
                <li
                  data-conversation-id={conversation.id}
                  data-open={chat.current().id === conversation.id ? '' : undefined}
                >
                  <Show
                    when={renaming() === conversation.id}
                    fallback={
                      <div
                        class={`flex items-center gap-1 ${chat.current().id === conversation.id ? 'active' : ''}`}
                      >
                        <button
                          type="button"
                          class="flex-1 truncate text-left"
                          data-action="open-conversation"
                          onClick={() => open(conversation)}
                        >
                          {conversation.title}
                        </button>
                        <button
                          type="button"
                          class="btn btn-ghost btn-xs"
                          aria-label="Rename"
                          onClick={() => {
                            setRenameText(conversation.title);
                            setRenaming(conversation.id ?? null);
                          }}
                        >
                          ✎
                        </button>
                        <button
                          type="button"
                          class="btn btn-ghost btn-xs"
                          aria-label="Delete"
                          onClick={() => void chat.remove(conversation.id!)}
                        >
                          ✕
                        </button>
                      </div>
                    }
                  >
                    <div class="flex gap-1">
                      <input
                        class="input input-bordered input-xs flex-1"
                        value={renameText()}
                        ref={(e) => queueMicrotask(() => e.focus())}
                        onInput={(e) => setRenameText(e.currentTarget.value)}
                        onKeyDown={(e) => {
                          if (e.key === 'Enter') void finishRename(conversation.id!);
                          else if (e.key === 'Escape') setRenaming(null);
                        }}
                      />
                      <button
                        type="button"
                        class="btn btn-xs"
                        onClick={() => void finishRename(conversation.id!)}
                      >
                        OK
                      </button>
                    </div>
                  </Show>
                </li>
              )}
            </For>
          </ul>
        </aside>
      </Show>

      <div
        ref={list}
        class="flex min-h-[40vh] flex-1 flex-col gap-2 overflow-y-auto rounded bg-base-100 p-2"
        data-chat-messages
      >
        <Show
          when={chat.current().messages.length > 0 || chat.awaitingHere()}
          fallback={<p class="m-auto opacity-60">Start a conversation…</p>}
        >
          <For each={chat.current().messages}>
            {(message) => (
              <Show
                when={message.role === 'user'}
                fallback={
                  <div
                    class="chat-bubble max-w-[85%] self-start bg-base-200 text-base-content"
                    data-message-role={message.role}
                    // eslint-disable-next-line solid/no-innerhtml -- renderChatMarkdown escapes the reply first
                    innerHTML={renderChatMarkdown(message.content)}
                  />
                }
              >
                <div
                  class="chat-bubble chat-bubble-primary max-w-[85%] self-end whitespace-pre-wrap"
                  data-message-role="user"
                >
                  {message.content}
                </div>
              </Show>
            )}
          </For>
          <Show when={chat.awaitingHere()}>
            <div
              class="chat-bubble max-w-[85%] self-start bg-base-200 text-base-content"
              data-pending-reply
            >
              <Show
                when={chat.liveText()}
                fallback={<span class="loading loading-dots loading-sm" />}
              >
                {chat.liveText()}
              </Show>
            </div>
          </Show>
        </Show>
      </div>

      <Show when={suggestion() !== 'chat'}>
        <div class="alert text-sm" data-studio-suggestion={suggestion()}>
          <span>
            {suggestion() === 'image'
              ? 'This looks like an image request — generate it in Image Studio for faster results and quotas?'
              : 'This looks like a document request — draft it in Document Studio and save straight to your vault?'}
          </span>
          <button
            type="button"
            class="btn btn-primary btn-xs"
            onClick={() => navigate(routeForAiPrompt(chat.input().trim()).url)}
          >
            {suggestion() === 'image' ? 'Open Image Studio' : 'Open Document Studio'}
          </button>
          <button
            type="button"
            class="btn btn-ghost btn-xs"
            aria-label="Keep in chat"
            onClick={() => setDismissed(true)}
          >
            Keep here
          </button>
        </div>
      </Show>

      <div class="flex items-end gap-2">
        <button
          type="button"
          class="btn btn-ghost btn-sm"
          aria-label="Attach vault file as context"
          onClick={() => displayMessage('Attaching a vault file is not available yet.')}
        >
          Attach vault file
        </button>
        <textarea
          id="ai-chat-input"
          ref={input}
          class="textarea textarea-bordered flex-1 resize-none"
          rows={1}
          placeholder="Message… (Enter to send, Shift+Enter for newline)"
          value={chat.input()}
          disabled={chat.awaiting()}
          onInput={(e) => chat.setInput(e.currentTarget.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && !e.shiftKey) {
              e.preventDefault();
              send();
            }
          }}
        />
        <Show
          when={chat.awaiting()}
          fallback={
            <button
              type="button"
              class="btn btn-primary btn-sm"
              aria-label="Send message"
              data-action="send"
              disabled={!chat.input().trim()}
              onClick={send}
            >
              Send
            </button>
          }
        >
          <button
            type="button"
            class="btn btn-sm"
            aria-label="Stop generating"
            data-action="stop"
            onClick={() => chat.stop()}
          >
            Stop
          </button>
        </Show>
      </div>
      <p class="text-xs opacity-60">
        AI responses may be retained by the upstream provider for quality assurance or subject to
        human review. Avoid submitting confidential or personal information in prompts.
      </p>
    </section>
  );
}
