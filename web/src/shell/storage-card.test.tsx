// @vitest-environment happy-dom
// The storage card against a stubbed profile: its texts from the English dictionary, the usage
// at 0 bytes (a value of 1 with a 2 % fill), the bar's colour from 85 % and from 95 %, and the
// text of a figures request that fails.
import { render } from 'solid-js/web';
import { expect, test } from 'vitest';
import { until } from '../ui/until.test-support';
import { stubServiceEachTest } from '../ui/service-stub.test-support';
import { StorageUsageCard } from './StorageUsageCard';

const GIB = 1024 ** 3;
let answer: () => Response = () => new Response('{}');
const service = stubServiceEachTest(() => answer());

async function card(): Promise<{ host: HTMLElement; refresh: () => Promise<void> }> {
  let refresh: () => Promise<void> = async () => {};
  const host = document.createElement('div');
  document.body.append(host);
  service.mounted(render(() => <StorageUsageCard ref={(h) => (refresh = h.refresh)} />, host));
  // The texts come from the English dictionary, loaded with the translations.
  await until(
    () => host.querySelector('[data-testid="logout-button"]')?.textContent === 'Logout',
    'the dictionary',
  );
  return { host, refresh };
}

const profile = (max: number, used: number) => () =>
  new Response(JSON.stringify({ max_storage_size: max, used_storage_size: used }));

test.each([
  ['0 bytes of 0', profile(0, 0), '0.00 GB of 0.00 GB', 1, '2%', 'bg-primary'],
  ['84 %', profile(10 * GIB, 8.4 * GIB), '8.40 GB of 10.00 GB', 84, '84%', 'bg-primary'],
  ['85 %', profile(10 * GIB, 8.5 * GIB), '8.50 GB of 10.00 GB', 85, '85%', 'bg-warning'],
  ['94 %', profile(10 * GIB, 9.4 * GIB), '9.40 GB of 10.00 GB', 94, '94%', 'bg-warning'],
  ['95 %', profile(10 * GIB, 9.5 * GIB), '9.50 GB of 10.00 GB', 95, '95%', 'bg-error'],
  ['96 %', profile(10 * GIB, 9.6 * GIB), '9.60 GB of 10.00 GB', 96, '96%', 'bg-error'],
  ['more than the total', profile(GIB, 3 * GIB), '3.00 GB of 1.00 GB', 100, '100%', 'bg-error'],
  [
    'a refused request',
    () => new Response('{}', { status: 500 }),
    'Failed to load storage information.',
    0,
    '0%',
    'bg-primary',
  ],
])('%s: "%s"', async (_what, given, text, value, width, colour) => {
  const { host, refresh } = await card();
  expect(host.querySelector('#storage-info')!.textContent).toBe('Loading...');
  answer = given;
  await refresh();
  expect(host.querySelector('#storage-info')!.textContent).toBe(text);
  const bar = host.querySelector<HTMLElement>('#storage-progress')!;
  expect(Number(bar.getAttribute('aria-valuenow'))).toBe(value);
  const fill = bar.firstElementChild as HTMLElement;
  expect(fill.style.width).toBe(width);
  expect(fill.classList.contains(colour)).toBe(true);
});
