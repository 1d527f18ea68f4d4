// `EncryptedChat`'s body: unlocks the chat identity, then the contacts beside the open
// conversation, with text messages, attachments and voice notes. Contacts and messages are live
// queries of `ChatAppDb`, so every stored message shows at once, whether sent here or received.
// A send that no relay took says so and gives the text back to the input. Failures are told in
// the app's own toasts, translated, rather than in the platform's bare alert.
import { useNavigate } from '@solidjs/router';
import { liveQuery } from 'dexie';
import { MessageCircle, Mic, Paperclip, Plus, Send, Smile, Square, X } from 'lucide-solid';
import { For, Match, Show, Switch, createEffect, createSignal, onCleanup, onMount } from 'solid-js';
import { createStore, reconcile } from 'solid-js/store';
import { getChatDb, type ChatAppDb, type ChatContact, type ChatMessage } from '../crypto/chat-db';
import { ModalDialog, type ModalDialogElement } from '../ui/ModalDialog';
import { USERS_LOOKUP } from '../platform/api';
import { apiFetch } from '../platform/client';
import type { Translate } from '../lang/translate';
import { displayMessage } from '../ui/toast';
import { displayName, keyOfLookup, putContactByEmail, sinceText } from './contacts';
import { createEmojiPicker, pickerTheme } from './emoji-picker';
import { messageParts } from './message-parts';
import { sendMessage, syncMessages, uploadToBlossom } from './nostr-service';
import { unlockChat, type Unlocked } from './unlock';
import { voiceNoteFile } from './voice-note';

const EMAIL_PATTERN = /\S+@\S+\.\S+/;

/** How long an upload's failure stays: it names every server's reason, which takes a while to read. */
const UPLOAD_FAILURE_MS = 10_000;

export function ChatPage(props: { t: Translate }) {
  const navigate = useNavigate();
  const [identity, setIdentity] = createSignal<Unlocked | null>(null);
  onMount(() => {
    unlockChat()
      .then((result) => {
        if (result === 'signin') navigate('/signin', { replace: true });
        else setIdentity(result);
      })
      .catch((error: unknown) => console.error('Critical DB Init Error:', error));
  });
  return (
    <Show
      when={identity()}
      keyed
      fallback={
        <section
          class="flex h-full min-h-[60vh] items-center justify-center"
          data-page="chat"
          data-chat-state="locked"
        >
          <span class="loading loading-spinner" aria-hidden="true" />
          <p class="ml-3">Decrypting Database...</p>
        </section>
      }
    >
      {(unlocked) => <ChatView t={props.t} identity={unlocked} db={getChatDb()!} />}
    </Show>
  );
}

function ChatView(props: { t: Translate; identity: Unlocked; db: ChatAppDb }) {
  const t = (key: string) => props.t(key) ?? '';
  // An identity and its database stay for the view's life: the keyed Show above mounts a new view
  // for another.
  /* eslint-disable solid/reactivity */
  const { secret, publicKey: own } = props.identity;
  const db = props.db;
  /* eslint-enable solid/reactivity */
  const names = () => ({ user_prefix: t('user_prefix'), unknown_user: t('unknown_user') });

  // Every stored batch reads the contacts afresh; reconciled by key, a row whose contact did not
  // change keeps its element, so a burst of arrivals does not rebuild the whole list each time.
  const [contacts, setContacts] = createStore<ChatContact[]>([]);
  const contactsQuery = liveQuery(() =>
    db.contacts.orderBy('lastActive').reverse().toArray(),
  ).subscribe({
    next: (rows) => setContacts(reconcile(rows, { key: 'contactPubkey' })),
    error: (error: unknown) => console.error('Chat contacts query failed:', error),
  });
  onCleanup(() => contactsQuery.unsubscribe());
  const [open, setOpen] = createSignal<string | null>(null);
  const [messages, setMessages] = createSignal<ChatMessage[]>([]);
  const [text, setText] = createSignal('');
  const [sendError, setSendError] = createSignal('');
  const [recording, setRecording] = createSignal(false);
  const [recordedBytes, setRecordedBytes] = createSignal(0);
  const [uploading, setUploading] = createSignal(false);
  const [email, setEmail] = createSignal('');
  const [searching, setSearching] = createSignal(false);
  const [pickerOpen, setPickerOpen] = createSignal(false);
  let pickerHost: HTMLDivElement | undefined;
  let emojiButton: HTMLButtonElement | undefined;
  let dialog: ModalDialogElement | undefined;
  let fileInput!: HTMLInputElement;
  let listEnd: HTMLDivElement | undefined;
  let recorder: MediaRecorder | null = null;

  onMount(() => syncMessages(secret));

  // The picker is made once, on first opening, and kept while the page lives; each opening gives
  // it the theme of that moment.
  let picker: Promise<HTMLElement> | null = null;
  createEffect(() => {
    if (!pickerOpen() || !pickerHost) return;
    const host = pickerHost;
    picker ??= createEmojiPicker((emoji) => setText(text() + emoji));
    picker
      .then((element) => {
        element.className = pickerTheme(document.documentElement.getAttribute('data-theme'));
        host.replaceChildren(element);
      })
      .catch((error: unknown) => console.error('Emoji picker failed:', error));
  });
  const closePickerOutside = (event: MouseEvent) => {
    const target = event.target as Node | null;
    if (!pickerOpen() || !target) return;
    if (pickerHost?.contains(target) || emojiButton?.contains(target)) return;
    setPickerOpen(false);
  };
  document.addEventListener('click', closePickerOutside);
  onCleanup(() => document.removeEventListener('click', closePickerOutside));

  createEffect(() => {
    const key = open();
    setMessages([]);
    if (!key) return;
    const subscription = liveQuery(() =>
      db.messages.where('conversationId').equals(key).sortBy('created_at'),
    ).subscribe({
      next: (rows) => setMessages(rows),
      error: (error: unknown) => console.error('Chat messages query failed:', error),
    });
    onCleanup(() => subscription.unsubscribe());
  });

  createEffect(() => {
    if (messages().length === 0) return;
    const timer = setTimeout(() => listEnd?.scrollIntoView({ behavior: 'smooth' }), 100);
    onCleanup(() => clearTimeout(timer));
  });

  const onPopState = (event: PopStateEvent) => {
    const chat = (event.state as { chat?: unknown } | null)?.chat;
    setOpen(typeof chat === 'string' ? chat : null);
  };
  window.addEventListener('popstate', onPopState);
  onCleanup(() => {
    window.removeEventListener('popstate', onPopState);
    // Leaving while recording still sends what was recorded.
    if (recorder?.state === 'recording') recorder.stop();
  });

  const openConversation = (key: string) => {
    setOpen(key);
    setSendError('');
    history.pushState({ chat: key }, '');
  };

  const openContact = (): (Pick<ChatContact, 'contactPubkey'> & Partial<ChatContact>) | null => {
    const key = open();
    if (!key) return null;
    return contacts.find((c) => c.contactPubkey === key) ?? { contactPubkey: key };
  };

  const failed = () =>
    t('error_failed_prefix') + (t('error_send_failed') || 'the message reached no relay.');

  async function send(content: string, to: string): Promise<boolean> {
    const sent = await sendMessage(content, to, secret);
    setSendError(sent ? '' : failed());
    return sent;
  }

  async function submitText(event: Event) {
    event.preventDefault();
    const value = text();
    const to = open();
    if (!value || !to) return;
    setText('');
    setPickerOpen(false);
    if (!(await send(value, to)) && text() === '') setText(value);
  }

  async function sendFile(file: File, to: string) {
    setUploading(true);
    // eslint-disable-next-line solid/reactivity -- called when the upload has failed, like a handler
    const url = await uploadToBlossom(file, secret, (reasons) =>
      displayMessage(`${t('error_upload_failed')} ${reasons}`, false, UPLOAD_FAILURE_MS),
    );
    setUploading(false);
    if (url) await send(url, to);
  }

  async function sendVoiceNote(pieces: Blob[], to: string) {
    await sendFile(await voiceNoteFile(pieces), to);
  }

  function chooseFile() {
    const file = fileInput.files?.[0];
    // Cleared at once, so choosing the same file again sends it again.
    fileInput.value = '';
    const to = open();
    if (file && to) void sendFile(file, to);
  }

  async function record() {
    const to = open();
    if (!to) return;
    let stream: MediaStream;
    try {
      stream = await navigator.mediaDevices.getUserMedia({ audio: true });
    } catch (error) {
      console.error('Microphone error:', error);
      displayMessage(t('error_mic_denied'));
      return;
    }
    const pieces: Blob[] = [];
    const started = new MediaRecorder(stream);
    const release = () => stream.getTracks().forEach((track) => track.stop());
    started.ondataavailable = (event) => {
      if (event.data.size === 0) return;
      pieces.push(event.data);
      setRecordedBytes((n) => n + event.data.size);
    };
    started.onstop = () => {
      // Stopped before the microphone gave anything: there is no voice note to send.
      if (pieces.length === 0) return release();
      void sendVoiceNote(pieces, to).finally(release);
    };
    recorder = started;
    setRecordedBytes(0);
    // Pieces as the recording goes, so what has been captured is known before the stop.
    started.start(250);
    setRecording(true);
  }

  function stopRecording() {
    recorder?.stop();
    recorder = null;
    setRecording(false);
  }

  async function startChat(event: Event) {
    event.preventDefault();
    const address = email().trim();
    if (!address) return;
    if (!EMAIL_PATTERN.test(address)) {
      displayMessage(t('error_invalid_email'));
      return;
    }
    setSearching(true);
    try {
      const response = await apiFetch(USERS_LOOKUP, { method: 'POST', json: { email: address } });
      const answer = response.ok ? ((await response.json()) as Record<string, unknown>) : null;
      if (!answer || answer.found === false) throw new Error(t('error_user_not_found'));
      const key = keyOfLookup(answer);
      if (!key) throw new Error(t('error_no_key'));
      await putContactByEmail(db, key, address);
      openConversation(key);
      if (dialog) dialog.open = false;
      setEmail('');
    } catch (error) {
      console.error('Start chat failed:', error);
      displayMessage(
        t('error_failed_prefix') + (error instanceof Error ? error.message : String(error)),
      );
    } finally {
      setSearching(false);
    }
  }

  const openDialog = () => {
    if (dialog) dialog.open = true;
  };

  const timeOf = (seconds: number) =>
    new Date(seconds * 1000).toLocaleTimeString([], { hour: '2-digit', minute: '2-digit' });

  return (
    <section
      class="page-enter flex h-[calc(100vh-5rem)] flex-col"
      data-page="chat"
      data-chat-state="ready"
    >
      <div class="navbar min-h-12 border-b border-base-300 px-4">
        <h1 class="text-xl font-bold">{t('page_title')}</h1>
      </div>
      <div class="flex min-h-0 flex-1">
        <aside
          class="w-full flex-col border-base-300 md:flex md:w-80 md:border-r"
          classList={{ flex: !open(), hidden: !!open() }}
          data-contacts
        >
          <Show
            when={contacts.length > 0}
            fallback={
              <div
                class="flex flex-1 flex-col items-center justify-center gap-2 p-6 text-center"
                data-no-contacts
              >
                <MessageCircle size={40} aria-hidden={true} />
                <p class="font-semibold">{t('no_conversations_title')}</p>
                <p class="text-sm opacity-70">{t('no_conversations_desc')}</p>
                <button type="button" class="btn btn-primary btn-sm mt-2" onClick={openDialog}>
                  {t('new_chat_fab')}
                </button>
              </div>
            }
          >
            <ul class="flex-1 overflow-y-auto">
              <For each={contacts}>
                {(contact) => (
                  <li>
                    <button
                      type="button"
                      class="flex w-full items-center gap-3 p-3 text-left hover:bg-base-200"
                      classList={{ 'bg-base-200': open() === contact.contactPubkey }}
                      data-contact={contact.contactPubkey}
                      onClick={() => openConversation(contact.contactPubkey)}
                    >
                      <span class="avatar placeholder">
                        <span class="flex h-10 w-10 items-center justify-center rounded-full bg-neutral text-neutral-content">
                          {displayName(contact, names()).charAt(0).toUpperCase()}
                        </span>
                      </span>
                      <span class="min-w-0 flex-1">
                        <span class="block truncate font-medium" data-contact-name>
                          {displayName(contact, names())}
                        </span>
                        <span class="block truncate text-sm opacity-70" data-contact-preview>
                          {contact.lastMessagePreview || t('start_chatting_preview')}
                        </span>
                      </span>
                      <Show when={contact.lastActive}>
                        <span class="text-xs opacity-60" data-contact-since>
                          {sinceText(contact.lastActive)}
                        </span>
                      </Show>
                    </button>
                  </li>
                )}
              </For>
            </ul>
          </Show>
        </aside>

        <div
          class="min-w-0 flex-1 flex-col md:flex"
          classList={{ flex: !!open(), hidden: !open() }}
          data-conversation-pane
        >
          <Show
            when={openContact()}
            fallback={
              <div
                class="flex flex-1 flex-col items-center justify-center gap-2 text-center"
                data-no-chat-selected
              >
                <p class="text-lg font-semibold">{t('no_chat_selected_title')}</p>
                <p class="opacity-70">{t('no_chat_selected_desc')}</p>
              </div>
            }
          >
            {(contact) => (
              <>
                <div
                  class="flex items-center gap-3 border-b border-base-300 p-3"
                  data-conversation={contact().contactPubkey}
                >
                  <span class="flex h-9 w-9 items-center justify-center rounded-full bg-primary text-primary-content">
                    {displayName(contact(), names()).charAt(0).toUpperCase()}
                  </span>
                  <span class="flex-1 truncate font-medium" data-conversation-name>
                    {displayName(contact(), names())}
                  </span>
                  <button
                    type="button"
                    class="btn btn-ghost btn-sm btn-circle"
                    aria-label="Close"
                    onClick={() => history.back()}
                  >
                    <X size={18} aria-hidden={true} />
                  </button>
                </div>
                <div class="flex-1 space-y-2 overflow-y-auto p-4" data-messages>
                  <For each={messages()}>
                    {(message) => (
                      <div class="flex" classList={{ 'justify-end': message.sender === own }}>
                        <div
                          class="max-w-[75%] rounded-2xl px-3 py-2"
                          classList={{
                            'bg-primary text-primary-content': message.sender === own,
                            'bg-base-200': message.sender !== own,
                          }}
                          data-message-id={message.id}
                          data-own={message.sender === own ? 'true' : 'false'}
                        >
                          <MessageContent
                            content={message.content}
                            unavailable={t('attachment_unavailable')}
                          />
                          <div class="mt-1 text-right text-xs opacity-70">
                            {timeOf(message.created_at)}
                          </div>
                        </div>
                      </div>
                    )}
                  </For>
                  <div ref={listEnd} />
                </div>
                <Show when={sendError()}>
                  <p role="alert" class="px-4 text-sm text-error" data-send-error>
                    {sendError()}
                  </p>
                </Show>
                <Show when={pickerOpen()}>
                  <div class="px-3" ref={pickerHost} data-emoji-host />
                </Show>
                <form
                  class="flex items-center gap-2 border-t border-base-300 p-3"
                  onSubmit={(event) => void submitText(event)}
                  data-message-form
                >
                  <button
                    type="button"
                    class="btn btn-ghost btn-circle btn-sm"
                    aria-label="Emoji"
                    disabled={recording()}
                    ref={emojiButton}
                    onClick={() => setPickerOpen(!pickerOpen())}
                  >
                    <Smile size={18} aria-hidden={true} />
                  </button>
                  <button
                    type="button"
                    class="btn btn-ghost btn-circle btn-sm"
                    aria-label="Attach file"
                    disabled={recording()}
                    onClick={() => fileInput.click()}
                  >
                    <Paperclip size={18} aria-hidden={true} />
                  </button>
                  <input
                    ref={fileInput}
                    type="file"
                    class="hidden"
                    data-attach-input
                    onChange={chooseFile}
                  />
                  <input
                    type="text"
                    class="input input-bordered flex-1"
                    value={text()}
                    onInput={(e) => setText(e.currentTarget.value)}
                    disabled={uploading()}
                    placeholder={
                      recording()
                        ? t('status_recording')
                        : uploading()
                          ? t('status_uploading')
                          : t('input_placeholder')
                    }
                    data-message-input
                  />
                  <Switch>
                    <Match when={recording()}>
                      <button
                        type="button"
                        class="btn btn-error btn-circle btn-sm"
                        aria-label="Stop recording"
                        data-recorded-bytes={recordedBytes()}
                        onClick={stopRecording}
                      >
                        <Square size={16} aria-hidden={true} />
                      </button>
                    </Match>
                    <Match when={text()}>
                      <button
                        type="submit"
                        class="btn btn-primary btn-circle btn-sm"
                        aria-label="Send"
                      >
                        <Send size={16} aria-hidden={true} />
                      </button>
                    </Match>
                    <Match when={!text()}>
                      <button
                        type="button"
                        class="btn btn-ghost btn-circle btn-sm"
                        aria-label="Record"
                        onClick={() => void record()}
                      >
                        <Mic size={18} aria-hidden={true} />
                      </button>
                    </Match>
                  </Switch>
                </form>
              </>
            )}
          </Show>
        </div>
      </div>

      <Show when={!open()}>
        <button
          type="button"
          class="btn btn-primary fixed bottom-6 right-6 gap-2 shadow-lg"
          onClick={openDialog}
          data-new-chat
        >
          <Plus size={18} aria-hidden={true} />
          {t('new_chat_fab')}
        </button>
      </Show>

      <ModalDialog
        id="new-chat-dialog"
        headline={t('dialog_start_chat_title')}
        hideCloseButton
        width="max-w-md"
        ref={(d) => (dialog = d)}
      >
        {/* The address is checked by the page, whose message is translated; the browser's own
            check would show its bubble instead. */}
        <form class="mt-4 flex flex-col gap-3" noValidate onSubmit={(e) => void startChat(e)}>
          <label class="flex flex-col gap-1">
            <span>{t('dialog_email_label')}</span>
            <input
              type="text"
              inputMode="email"
              autocomplete="email"
              class="input input-bordered"
              placeholder="friend@example.com"
              value={email()}
              onInput={(e) => setEmail(e.currentTarget.value)}
              disabled={searching()}
              data-new-chat-email
            />
          </label>
          <div class="modal-action">
            <button
              type="button"
              class="btn"
              disabled={searching()}
              onClick={() => dialog && (dialog.open = false)}
            >
              {t('dialog_cancel_button')}
            </button>
            <button
              type="submit"
              class="btn btn-primary"
              disabled={searching()}
              data-new-chat-start
            >
              <Show when={searching()} fallback={t('dialog_start_button')}>
                <span class="loading loading-spinner loading-sm" aria-hidden="true" />
                {t('dialog_searching_button')}
              </Show>
            </button>
          </div>
        </form>
      </ModalDialog>
    </section>
  );
}

/**
 * A message's text with its attachments. An attachment that cannot be loaded here (a server that
 * redirects to an origin the shell's policy does not admit, or a blob that is gone) gives way to
 * a note with its link, never a broken image or player.
 */
function MessageContent(props: { content: string; unavailable: string }) {
  return (
    <div class="whitespace-pre-wrap break-words" data-message-content>
      <For each={messageParts(props.content)}>
        {(part) => {
          if (part.kind === 'text') return <span>{part.text}</span>;
          const url = part.url;
          const link = (
            <a href={url} target="_blank" rel="noopener noreferrer" class="link">
              {url}
            </a>
          );
          if (part.kind === 'link') return link;
          const [failed, setFailed] = createSignal(false);
          const media = () => {
            if (part.kind === 'image') {
              return (
                <img
                  src={url}
                  alt="Attachment"
                  class="max-h-64 cursor-pointer rounded"
                  onError={() => setFailed(true)}
                  onClick={() => window.open(url, '_blank', 'noopener,noreferrer')}
                />
              );
            }
            if (part.kind === 'video')
              return <video src={url} controls class="max-h-64" onError={() => setFailed(true)} />;
            return <audio src={url} controls onError={() => setFailed(true)} />;
          };
          return (
            <Show when={failed()} fallback={media()}>
              <span class="block text-sm" data-attachment-unavailable>
                <span class="block opacity-80">{props.unavailable}</span>
                {link}
              </span>
            </Show>
          );
        }}
      </For>
    </div>
  );
}
