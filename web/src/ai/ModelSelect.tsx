// The model choice over the service's list: "Auto" and every model that has the capability.
import { Show, createResource } from 'solid-js';
import { Select } from '../ui/Select';
import { fetchAiProviders } from './ai-api';

export function ModelSelect(props: {
  value: string;
  onChange: (slug: string) => void;
  capability: string;
}) {
  // Once per mount of the page that shows it.
  const [providers] = createResource(fetchAiProviders);
  const options = () => [
    { value: '', label: 'Auto' },
    ...(providers() ?? [])
      .filter((p) => !p.capabilities || p.capabilities.includes(props.capability))
      .map((p) => ({ value: p.slug, label: p.display_name || p.slug, title: p.description })),
  ];
  return (
    <div class="flex items-center gap-1 text-xs" data-model-select>
      <span>Model:</span>
      <div class="max-w-[200px]">
        <Select
          size="xs"
          ariaLabel="Model"
          value={props.value}
          onChange={props.onChange}
          options={options()}
        />
      </div>
      <Show when={providers.loading}>
        <span class="loading loading-spinner loading-xs" />
      </Show>
    </div>
  );
}
