// The empty folder's own screen: four quick actions, the assistant's prompt field and four
// example prompts drawn once per showing.
import { FilePlus, FolderPlus, Sparkles, Upload } from 'lucide-solid';
import { For, createSignal, type Component } from 'solid-js';
import type { Tr } from './dialogs';

export const EXAMPLE_PROMPTS: ReadonlyArray<{
  icon: string;
  key: string;
  label: string;
  prompt: string;
}> = [
  {
    icon: '🖼️',
    key: 'example_lake',
    label: 'Mountain lake image',
    prompt: 'Generate an image of a quiet mountain lake at dawn',
  },
  {
    icon: '📝',
    key: 'example_cover_letter',
    label: 'Draft a cover letter',
    prompt: 'Draft a short cover letter for a junior designer role',
  },
  {
    icon: '💬',
    key: 'example_encryption',
    label: 'Explain encryption',
    prompt: 'Explain how end-to-end encryption works in simple terms',
  },
  {
    icon: '🎨',
    key: 'example_logo',
    label: 'Coffee shop logo',
    prompt: 'Design a minimalist logo for a coffee shop called Brew',
  },
  {
    icon: '✉️',
    key: 'example_reschedule',
    label: 'Reschedule email',
    prompt: 'Write a polite email to reschedule a meeting',
  },
  {
    icon: '📊',
    key: 'example_meal_plan',
    label: 'Weekly meal plan',
    prompt: 'Plan a balanced weekly meal prep with a shopping list',
  },
  {
    icon: '🔍',
    key: 'example_quantum',
    label: 'Quantum basics',
    prompt: 'Summarize the basics of quantum computing in 5 bullet points',
  },
  {
    icon: '📅',
    key: 'example_rome',
    label: '3-day Rome trip',
    prompt: 'Outline a 3-day itinerary for a trip to Rome',
  },
];

function drawExamples(count: number) {
  const pool = [...EXAMPLE_PROMPTS];
  const out: typeof pool = [];
  while (out.length < count && pool.length > 0)
    out.push(pool.splice(Math.floor(Math.random() * pool.length), 1)[0]!);
  return out;
}

export interface EmptyStateProps {
  atRoot: boolean;
  folderId: string;
  tr: Tr;
  onNewFolder: () => void;
  onNewDocument: () => void;
  onUpload: () => void;
  onCreateImage: () => void;
  onAsk: (prompt: string, folderId: string) => void;
}

export function EmptyState(props: EmptyStateProps) {
  const [prompt, setPrompt] = createSignal('');
  const examples = drawExamples(4);
  let field!: HTMLInputElement;
  // Each card names the handler it calls, which is read from the props when it is clicked.
  const actions: ReadonlyArray<
    [
      Component<{ size?: number }>,
      string,
      string,
      string,
      string,
      'onNewFolder' | 'onNewDocument' | 'onUpload' | 'onCreateImage',
    ]
  > = [
    [
      FolderPlus,
      'empty_action_new_folder_title',
      'New folder',
      'empty_action_new_folder_desc',
      'Organise your files',
      'onNewFolder',
    ],
    [
      FilePlus,
      'empty_action_new_document_title',
      'New document',
      'empty_action_new_document_desc',
      'Write something',
      'onNewDocument',
    ],
    [
      Upload,
      'empty_action_upload_title',
      'Upload files',
      'empty_action_upload_desc',
      'From your device',
      'onUpload',
    ],
    [
      Sparkles,
      'empty_action_create_image_title',
      'Create with AI',
      'empty_action_create_image_desc',
      'Generate an image',
      'onCreateImage',
    ],
  ];
  return (
    <div
      class="mx-auto flex max-w-xl flex-col items-center gap-4 p-6 text-center"
      data-empty-state={props.atRoot ? 'vault' : 'folder'}
    >
      <h2 class="text-xl font-bold">
        {props.atRoot
          ? props.tr('empty_vault_title', 'Your cloud vault is empty')
          : props.tr('empty_folder_title', 'This folder is empty')}
      </h2>
      <p class="opacity-70">
        {props.atRoot
          ? props.tr(
              'empty_vault_subtitle',
              'Upload files, write a document, or generate an image to get started.',
            )
          : props.tr('empty_folder_subtitle', 'Get started by adding something')}
      </p>
      <div class="grid w-full grid-cols-2 gap-3">
        <For each={actions}>
          {([Icon, titleKey, title, lineKey, line, handler]) => (
            <button
              type="button"
              class="card items-start gap-1 bg-base-200 p-4 text-left hover:bg-base-300"
              data-quick-action={titleKey}
              onClick={() => props[handler]()}
            >
              <Icon size={22} />
              <span class="font-semibold">{props.tr(titleKey, title)}</span>
              <span class="text-xs opacity-70">{props.tr(lineKey, line)}</span>
            </button>
          )}
        </For>
      </div>
      <p class="text-sm opacity-80">
        {props.tr(
          'empty_ai_prompt_hint',
          'Or just ask — the assistant drafts, finds, or creates whatever you need.',
        )}
      </p>
      <form
        class="flex w-full gap-2"
        onSubmit={(e) => {
          e.preventDefault();
          if (prompt().trim()) props.onAsk(prompt().trim(), props.folderId);
        }}
      >
        <input
          ref={field}
          class="input input-bordered flex-1"
          placeholder={props.tr('empty_ai_prompt_placeholder', 'Ask the AI assistant…')}
          aria-label={props.tr('empty_ai_prompt_label', 'Ask the AI assistant')}
          value={prompt()}
          onInput={(e) => setPrompt(e.currentTarget.value)}
        />
        <button type="submit" class="btn btn-primary" disabled={prompt().trim() === ''}>
          {props.tr('empty_ai_prompt_ask', 'Ask')}
        </button>
      </form>
      <div class="flex flex-wrap justify-center gap-2">
        <For each={examples}>
          {(example) => (
            <button
              type="button"
              class="badge badge-outline gap-1 py-3"
              onClick={() => {
                const text = props.tr(`${example.key}_prompt`, example.prompt);
                setPrompt(text);
                field.value = text;
                field.focus();
                field.setSelectionRange(text.length, text.length);
              }}
            >
              <span aria-hidden="true">{example.icon}</span>
              {props.tr(`${example.key}_label`, example.label)}
            </button>
          )}
        </For>
      </div>
    </div>
  );
}
