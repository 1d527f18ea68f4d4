// @vitest-environment happy-dom
// The model choice and the usage meter against a stubbed service: the models that have the
// capability (every capability when a model names none) after "Auto", "Auto" alone when the list
// fails, the figures over a bar coloured from 80 % and 100 %, "unlimited" without a limit or on
// failure, and a new load when the model or the refresh key changes.
import { createSignal } from 'solid-js';
import { render } from 'solid-js/web';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { until } from '../ui/until.test-support';
import { AiUsageMeter, usagePercent } from './AiUsageMeter';
import { ModelSelect } from './ModelSelect';

let answers: Record<string, () => Response> = {};
const asked: string[] = [];
let dispose = () => {};

beforeEach(() => {
  answers = {};
  asked.length = 0;
  vi.stubGlobal('fetch', async (url: string) => {
    const path = url.replace(/^.*\/apiv2\//, '');
    asked.push(path);
    const found = Object.entries(answers).find(([prefix]) => path.startsWith(prefix));
    return found ? found[1]() : new Response('{}', { status: 404 });
  });
});
afterEach(() => {
  dispose();
  document.body.replaceChildren();
  vi.unstubAllGlobals();
});

function mount(view: () => unknown): HTMLElement {
  const host = document.createElement('div');
  document.body.append(host);
  dispose = render(view as () => Element, host);
  return host;
}

const PROVIDERS = {
  providers: [
    { slug: 'fast', display_name: 'Fast', description: 'Quick answers', capabilities: ['chat'] },
    { slug: 'painter', display_name: 'Painter', capabilities: ['image'] },
    { slug: 'all-round' },
  ],
};

describe('ModelSelect', () => {
  test.each([
    [
      'chat',
      [
        ['Auto', ''],
        ['Fast', 'fast'],
        ['all-round', 'all-round'],
      ],
    ],
    [
      'image',
      [
        ['Auto', ''],
        ['Painter', 'painter'],
        ['all-round', 'all-round'],
      ],
    ],
  ])('for %s lists %j', async (capability, listed) => {
    answers['ai/providers'] = () => new Response(JSON.stringify(PROVIDERS));
    const host = mount(() => <ModelSelect value="" onChange={() => {}} capability={capability} />);
    await until(() => !host.querySelector('.loading'), 'the list');
    host.querySelector<HTMLButtonElement>('[role="combobox"]')!.click();
    const options = [...host.querySelectorAll<HTMLButtonElement>('[role="option"]')];
    expect(options.map((o) => [o.textContent, o.dataset.value])).toEqual(listed);
    if (capability === 'chat') expect(options[1]!.title).toBe('Quick answers');
  });

  test('a failed list leaves "Auto" alone', async () => {
    answers['ai/providers'] = () => new Response('{}', { status: 500 });
    const host = mount(() => <ModelSelect value="" onChange={() => {}} capability="chat" />);
    await until(() => !host.querySelector('.loading'), 'the list');
    host.querySelector<HTMLButtonElement>('[role="combobox"]')!.click();
    expect([...host.querySelectorAll('[role="option"]')].map((o) => o.textContent)).toEqual([
      'Auto',
    ]);
  });
});

describe('AiUsageMeter', () => {
  test.each([
    [0, 10, 0],
    [7, 10, 70],
    [8, 10, 80],
    [99, 100, 99],
    [10, 10, 100],
    [25, 10, 100],
    [5, 0, 0],
  ])('%i of %i is %i %%', (used, limit, percent) => {
    expect(usagePercent(used, limit)).toBe(percent);
  });

  test.each([
    [{ used: 7, limit: 10 }, '7 / 10', 70, 'progress-primary'],
    [{ used: 8, limit: 10 }, '8 / 10', 80, 'progress-warning'],
    [{ used: 10, limit: 10 }, '10 / 10', 100, 'progress-error'],
    [{ used: 3, limit: 0 }, 'unlimited', 0, 'progress-primary'],
    [null, 'unlimited', 0, 'progress-primary'],
  ])('with %j it shows %s over a bar at %i (%s)', async (usage, figures, value, colour) => {
    answers['ai/usage'] = () =>
      usage ? new Response(JSON.stringify(usage)) : new Response('{}', { status: 503 });
    const host = mount(() => <AiUsageMeter capability="chat" provider="" refreshKey={0} />);
    const shown = () => host.querySelector('[data-usage-figures]')!.textContent;
    await until(() => shown() !== '…', 'the figures');
    expect(shown()).toBe(figures);
    expect(host.textContent).toContain('chat usage');
    const bar = host.querySelector('progress')!;
    expect(Number(bar.getAttribute('value'))).toBe(value);
    expect(bar.classList.contains(colour)).toBe(true);
  });

  test('loads again when the model or the refresh key changes', async () => {
    answers['ai/usage'] = () => new Response(JSON.stringify({ used: 1, limit: 10 }));
    const [provider, setProvider] = createSignal('');
    const [key, setKey] = createSignal(0);
    mount(() => <AiUsageMeter capability="chat" provider={provider()} refreshKey={key()} />);
    await until(() => asked.length === 1, 'the first load');
    setProvider('fast');
    await until(() => asked.length === 2, 'the load for the model');
    setKey(1);
    await until(() => asked.length === 3, 'the load after a reply');
    expect(asked).toEqual([
      'ai/usage?capability=chat',
      'ai/usage?capability=chat&provider=fast',
      'ai/usage?capability=chat&provider=fast',
    ]);
  });
});
