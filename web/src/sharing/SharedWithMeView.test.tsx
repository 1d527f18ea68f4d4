// @vitest-environment happy-dom
// The received list's Open: while a row's chain runs (the passkey unlock included) its button
// is disabled and a second press starts nothing; a cancelled save leaves no status text.
import { afterEach, expect, test, vi } from 'vitest';
import { renderRoute } from '../ui/route.test-support';

const chain = vi.hoisted(() => ({ runs: 0, finish: (_saved: boolean) => {} }));

vi.mock('../platform/client', () => ({
  apiFetch: async () =>
    new Response(
      JSON.stringify({
        shares: [
          {
            share_id: 's1',
            file_id: 'f1',
            sender_user_id: 'u2',
            require_passkey: true,
            expires_at: 1_900_000_000,
          },
        ],
      }),
    ),
}));
vi.mock('./open-share', () => ({
  openReceivedShare: (_share: unknown, status: (s: string) => void) => {
    chain.runs += 1;
    status('opening');
    status('unlocking');
    return new Promise<boolean>((resolve) => (chain.finish = resolve));
  },
}));

const { SharedWithMeView } = await import('./SharedWithMeView');

let dispose = () => {};
afterEach(() => {
  dispose();
  document.body.replaceChildren();
});

test('Open is disabled until its chain ends; a cancelled save clears the status', async () => {
  const mounted = renderRoute('/shared-with-me', SharedWithMeView);
  dispose = mounted.dispose;
  const host = mounted.host;
  const button = await vi.waitFor(() => {
    const shown = host.querySelector<HTMLButtonElement>('[data-share-id="s1"] [data-open]');
    if (!shown) throw new Error('the row is not shown yet');
    return shown;
  });
  expect(host.textContent).toContain('From u2 · Received  · Expires ');
  button.click();
  await vi.waitFor(() =>
    expect(host.querySelector('[data-row-status]')?.textContent).toBe('Waiting for passkey…'),
  );
  expect(button.disabled).toBe(true);
  button.click();
  button.dispatchEvent(new MouseEvent('click'));
  expect(chain.runs).toBe(1);

  chain.finish(false);
  await vi.waitFor(() => expect(button.disabled).toBe(false));
  expect(host.querySelector('[data-row-status]')).toBeNull();
});
