// The document studio: a plain-text document that saves itself into the vault 15 s after the
// last edit (and when the page closes), and an "Ask AI" dialog whose result is put into it.
import { Show, createSignal, onCleanup, onMount } from 'solid-js';
import { clearFolderCache } from '../crypto/chat-db';
import { ModalDialog, type ModalDialogElement } from '../ui/ModalDialog';
import { VAULT_FILES_DELETE } from '../platform/api';
import { apiFetch } from '../platform/client';
import { uploadSingleEncrypted } from '../vault/upload';
import { sendAiChat } from './ai-api';
import { createDocumentSeries } from './document-autosave';
import { STUDIO_UPLOAD_TEXTS } from './image-studio';
import { useAiRouteParams } from './route-params';
import { BackToVaultButton, GenerateButton, StudioActions, messageOf } from './studio-parts';
import type { StudioAction } from './studio-parts';

const DOCUMENT_UPLOAD_TEXTS = { ...STUDIO_UPLOAD_TEXTS, idFromPk: true };

const AI_MAX_TOKENS = 1500;

export function askSystemText(content: string): string {
  if (!content)
    return 'You are helping the user draft a new document. Respond with plain text only.';
  return (
    'You are assisting the user with their document. Current document text follows between <<< and >>>.\n\n<<<\n' +
    content +
    '\n>>>\n\nRespond with the requested transformation only — no preamble, no commentary. Output plain text suitable to drop into the document.'
  );
}

export function applyAiResult(
  content: string,
  result: string,
  how: 'insert' | 'append' | 'replace',
): string {
  if (how === 'replace' || !content) return result;
  return content + (how === 'append' ? '\n\n' : '\n') + result;
}

// The ways an answer goes into the document, in their order, with their buttons' texts.
const APPLY_BUTTONS: readonly StudioAction<'insert' | 'append' | 'replace'>[] = [
  ['insert', 'btn btn-sm', 'Insert'],
  ['append', 'btn btn-sm', 'Append'],
  ['replace', 'btn btn-sm', 'Replace document'],
];

export function DocumentStudio() {
  const route = useAiRouteParams();
  const doc = createDocumentSeries({
    upload: (content, name) =>
      uploadSingleEncrypted(
        new Blob([content], { type: 'text/plain' }),
        name,
        route.parent,
        'document',
        DOCUMENT_UPLOAD_TEXTS,
      ),
    bin: async (fileId) => {
      const response = await apiFetch(VAULT_FILES_DELETE, {
        method: 'POST',
        json: { file_ids: [fileId], mode: 'soft' },
      });
      await response.text().catch(() => '');
    },
    saved: clearFolderCache,
  });
  const [askPrompt, setAskPrompt] = createSignal('');
  const [askResult, setAskResult] = createSignal('');
  const [asking, setAsking] = createSignal(false);
  let editor!: HTMLTextAreaElement;
  let dialog: ModalDialogElement | undefined;
  // The dialog element gets its modal behaviour in its own mount, which may come after ours.
  let openWhenReady = false;
  const openAsk = () => {
    if (dialog) dialog.open = true;
    else openWhenReady = true;
  };

  const statusText = () => {
    if (doc.saving()) return 'Saving…';
    if (doc.dirty()) return 'Unsaved changes';
    const at = doc.savedAt();
    return at !== null ? `Saved at ${new Date(at).toLocaleTimeString()}` : 'New document';
  };

  async function ask(): Promise<void> {
    const text = askPrompt();
    if (!text.trim() || asking()) return;
    setAsking(true);
    try {
      const answer = await sendAiChat([{ role: 'user', content: text }], {
        system: askSystemText(doc.content()),
        max_tokens: AI_MAX_TOKENS,
      });
      setAskResult(typeof answer.text === 'string' ? answer.text : '');
    } catch (failure) {
      setAskResult('');
      doc.setError(messageOf(failure, 'AI request failed.'));
    } finally {
      setAsking(false);
    }
  }

  function apply(how: 'insert' | 'append' | 'replace'): void {
    doc.setContent(applyAiResult(doc.content(), askResult(), how));
    if (dialog) dialog.open = false;
    setAskPrompt('');
    setAskResult('');
  }

  const beforeUnload = (event: BeforeUnloadEvent) => {
    if (!doc.dirty()) return;
    event.preventDefault();
    event.returnValue = '';
  };

  onMount(() => {
    window.addEventListener('beforeunload', beforeUnload);
    editor.focus();
    const given = route.takePrompt();
    if (given) {
      setAskPrompt(given);
      openAsk();
      void ask();
    }
  });
  onCleanup(() => {
    window.removeEventListener('beforeunload', beforeUnload);
    void doc.close();
  });

  return (
    <section class="page-enter mx-auto flex max-w-4xl flex-col gap-3 p-4" data-page="ai-document">
      <div class="flex flex-wrap items-center gap-2">
        <BackToVaultButton />
        <input
          id="document-title"
          class="input input-bordered input-sm min-w-0 flex-1"
          placeholder="Untitled document"
          value={doc.title()}
          onInput={(e) => doc.setTitle(e.currentTarget.value)}
        />
        <span class="text-xs opacity-70" data-document-status>
          {statusText()}
        </span>
        <button type="button" class="btn btn-sm" data-action="ask-ai" onClick={openAsk}>
          Ask AI
        </button>
        <button
          type="button"
          class="btn btn-primary btn-sm"
          data-action="save"
          disabled={!doc.dirty() || doc.saving()}
          onClick={() => void doc.save()}
        >
          Save
        </button>
      </div>
      <Show when={doc.error()}>
        <div class="alert alert-error text-sm" role="alert" data-document-error>
          {doc.error()}
        </div>
      </Show>
      <textarea
        id="document-editor"
        ref={editor}
        class="textarea textarea-bordered min-h-[50vh] w-full font-mono"
        placeholder="Start writing…"
        value={doc.content()}
        onInput={(e) => doc.setContent(e.currentTarget.value)}
      />
      <p class="text-xs opacity-60">
        Your document auto-saves to your encrypted vault every few seconds after you stop typing. AI
        responses invoked here may be retained by the upstream provider for quality assurance or
        subject to human review — avoid prompts containing confidential information.
      </p>
      <ModalDialog
        id="document-ask-dialog"
        headline="Ask AI to help"
        description="The AI sees the current document text so you can ask it to summarise, rewrite, or continue from where you are."
        ref={(d) => {
          dialog = d;
          if (openWhenReady) d.open = true;
        }}
      >
        <textarea
          id="document-ask-prompt"
          class="textarea textarea-bordered w-full"
          rows={3}
          placeholder="e.g. Summarise this in three bullet points."
          value={askPrompt()}
          onInput={(e) => setAskPrompt(e.currentTarget.value)}
        />
        <GenerateButton
          action="ask-generate"
          class="mt-2"
          prompt={askPrompt()}
          busy={asking()}
          run={ask}
        />
        <Show when={askResult()}>
          <div class="mt-3">
            <span class="label-text">Result</span>
            <pre class="whitespace-pre-wrap rounded bg-base-200 p-2 text-sm" data-ask-result>
              {askResult()}
            </pre>
            <StudioActions class="mt-2 flex gap-2" actions={APPLY_BUTTONS} run={apply} />
          </div>
        </Show>
      </ModalDialog>
    </section>
  );
}
