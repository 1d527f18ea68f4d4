// The image studio: a prompt and a shape become a picture through the service; the picture is
// saved to the device or, sealed like every file, into the vault folder of the address.
import { Show, createSignal, onMount } from 'solid-js';
import { clearFolderCache } from '../crypto/chat-db';
import { isNativeShell, saveBytesToDevice } from '../platform/platform';
import { saveToDevice } from '../ui/save-to-device';
import { LabelledField } from '../ui/LabelledField';
import { Select } from '../ui/Select';
import { uploadSingleEncrypted } from '../vault/upload';
import { generateAiImage } from './ai-api';
import { IMAGE_SHAPES, STUDIO_UPLOAD_TEXTS, suggestedImageName } from './image-studio';
import { useAiRouteParams } from './route-params';
import { BackToVaultButton, GenerateButton, StudioActions, messageOf } from './studio-parts';
import type { StudioAction } from './studio-parts';

// The result's two ways to keep the image, in their order: where, the button's look and its text.
const SAVE_BUTTONS: readonly StudioAction<'save-device' | 'save-vault'>[] = [
  ['save-device', 'btn btn-sm', 'Save to device'],
  ['save-vault', 'btn btn-sm btn-primary', 'Save to vault'],
];

export function ImageStudio() {
  const route = useAiRouteParams();
  const [prompt, setPrompt] = createSignal('');
  const [shape, setShape] = createSignal(IMAGE_SHAPES[0]!.key);
  const [seed, setSeed] = createSignal('');
  const [generating, setGenerating] = createSignal(false);
  const [savingDevice, setSavingDevice] = createSignal(false);
  const [savingVault, setSavingVault] = createSignal(false);
  const [imageUrl, setImageUrl] = createSignal('');
  const [status, setStatus] = createSignal('');
  const [error, setError] = createSignal('');
  let kept: Blob | null = null;

  async function generate(): Promise<void> {
    const text = prompt().trim();
    if (!text || generating()) return;
    setGenerating(true);
    setStatus('Generating…');
    setError('');
    setImageUrl('');
    kept = null;
    try {
      const chosen = IMAGE_SHAPES.find((s) => s.key === shape()) ?? IMAGE_SHAPES[0]!;
      const body: { prompt: string; width: number; height: number; seed?: number } = {
        prompt: text,
        width: chosen.width,
        height: chosen.height,
      };
      if (seed().trim() !== '') body.seed = Number(seed());
      const url = await generateAiImage(body);
      setImageUrl(url);
      try {
        const response = await fetch(url);
        if (response.ok) kept = await response.blob();
      } catch {
        // The picture still shows from its address; a save fetches it again.
      }
      setStatus('Ready');
    } catch (failure) {
      setError(messageOf(failure, 'Unknown error'));
      setStatus('');
    } finally {
      setGenerating(false);
    }
  }

  async function imageBytes(): Promise<Blob> {
    if (kept) return kept;
    const response = await fetch(imageUrl());
    if (!response.ok) throw new Error(`Failed to fetch: ${response.status}`);
    kept = await response.blob();
    return kept;
  }

  async function saveDevice(): Promise<void> {
    if (!imageUrl() || savingDevice()) return;
    setSavingDevice(true);
    try {
      const bytes = await imageBytes();
      const name = suggestedImageName(prompt());
      if (isNativeShell())
        await saveBytesToDevice({ bytes, suggestedName: name, mimeType: 'image/png' });
      else await saveToDevice(new Blob([bytes], { type: 'image/png' }), name);
    } catch (failure) {
      setError(messageOf(failure, 'Download failed.'));
    } finally {
      setSavingDevice(false);
    }
  }

  async function saveVault(): Promise<void> {
    if (!imageUrl() || savingVault()) return;
    setSavingVault(true);
    setStatus('Saving to vault…');
    try {
      const bytes = await imageBytes();
      await uploadSingleEncrypted(
        bytes,
        suggestedImageName(prompt()),
        route.parent,
        'photo',
        STUDIO_UPLOAD_TEXTS,
      );
      await clearFolderCache();
      setStatus('Saved to your vault');
    } catch (failure) {
      console.error('Save-to-vault failed:', failure);
      setError(messageOf(failure, 'Could not save to vault.'));
      setStatus('');
    } finally {
      setSavingVault(false);
    }
  }

  onMount(() => {
    const given = route.takePrompt();
    if (given) {
      setPrompt(given);
      void generate();
    }
  });

  const saves = {
    'save-device': { busy: savingDevice, run: saveDevice },
    'save-vault': { busy: savingVault, run: saveVault },
  };

  return (
    <section class="page-enter mx-auto flex max-w-3xl flex-col gap-4 p-4" data-page="ai-image">
      <div class="flex items-center gap-3">
        <BackToVaultButton />
        <div>
          <h1 class="text-2xl font-bold">Image Studio</h1>
          <p class="text-sm opacity-70">
            Generate a picture, save it to your device or your vault.
          </p>
        </div>
      </div>
      <LabelledField label="Prompt">
        <textarea
          id="image-prompt"
          class="textarea textarea-bordered w-full"
          rows={3}
          placeholder="e.g. A watercolour of a quiet harbour at dawn, soft pastel sky"
          value={prompt()}
          disabled={generating()}
          onInput={(e) => setPrompt(e.currentTarget.value)}
        />
      </LabelledField>
      <div class="flex flex-wrap items-end gap-3">
        <div class="form-control">
          <span class="label-text">Shape</span>
          <Select
            ariaLabel="Shape"
            size="sm"
            value={shape()}
            onChange={setShape}
            options={IMAGE_SHAPES.map((s) => ({ value: s.key, label: s.label }))}
          />
        </div>
        <LabelledField label="Seed">
          <input
            id="image-seed"
            type="number"
            class="input input-bordered input-sm w-32"
            placeholder="Random"
            value={seed()}
            disabled={generating()}
            onInput={(e) => setSeed(e.currentTarget.value)}
          />
        </LabelledField>
        <GenerateButton action="generate" prompt={prompt()} busy={generating()} run={generate} />
      </div>
      <Show when={status()}>
        <p class="text-sm" data-image-status>
          {status()}
        </p>
      </Show>
      <Show when={error()}>
        <div class="alert alert-error text-sm" role="alert" data-image-error>
          {error()}
        </div>
      </Show>
      <Show when={imageUrl()}>
        <div class="card bg-base-200 p-3" data-image-result>
          <img
            src={imageUrl()}
            alt={`AI-generated image for: ${prompt()}`}
            class="mx-auto max-h-96 rounded"
            data-generated-image
          />
          <StudioActions
            class="mt-3 flex gap-2"
            actions={SAVE_BUTTONS}
            busy={(target) => saves[target].busy()}
            run={(target) => void saves[target].run()}
          />
        </div>
      </Show>
      <p class="text-xs opacity-60">
        AI-generated content may be retained by the upstream provider for quality assurance or
        subject to human review. Avoid submitting confidential or personal information in prompts.
      </p>
    </section>
  );
}
