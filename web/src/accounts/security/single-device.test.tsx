// @vitest-environment happy-dom
// The single-device row: shown once the setting is read (off when the read fails), saved with a
// PATCH, and on a refusal the server's text under the row with the stored state unchanged.
import { render } from 'solid-js/web';
import { afterEach, describe, expect, test, vi } from 'vitest';
import SingleDeviceSessionToggle from './SingleDeviceSessionToggle';
import { until } from '../../ui/until.test-support';

let dispose = () => {};
afterEach(() => {
  dispose();
  document.body.replaceChildren();
  vi.unstubAllGlobals();
});

function mount(answer: (method: string, body: Record<string, unknown>) => [number, unknown]) {
  const sent: { method: string; body: Record<string, unknown>; headers: Headers }[] = [];
  vi.stubGlobal('fetch', async (_input: RequestInfo | URL, init?: RequestInit) => {
    const method = init?.method ?? 'GET';
    const body = init?.body ? (JSON.parse(String(init.body)) as Record<string, unknown>) : {};
    sent.push({ method, body, headers: new Headers(init?.headers) });
    const [status, json] = answer(method, body);
    return new Response(JSON.stringify(json), {
      status,
      headers: { 'Content-Type': 'application/json' },
    });
  });
  const host = document.createElement('div');
  document.body.append(host);
  dispose = render(() => <SingleDeviceSessionToggle />, host);
  return sent;
}

const toggle = () =>
  document.querySelector<HTMLInputElement>('input[aria-label="Single-device session"]');

describe('the single-device row', () => {
  test('reads the setting, saves a flip, and keeps the stored state when a save is refused', async () => {
    let refuse = false;
    const sent = mount((method, body) => {
      if (method === 'GET') return [200, { single_device_session: true }];
      return refuse
        ? [400, { error: 'Nothing to change' }]
        : [200, { single_device_session: body.single_device_session }];
    });
    const input = await until(toggle, 'the row');
    expect(input.checked).toBe(true);
    expect(document.body.textContent).toContain(
      'Signing in from a new device automatically signs out every other session on this account.',
    );

    input.checked = false;
    input.dispatchEvent(new Event('change'));
    await until(() => sent.length === 2 && !input.disabled, 'the save');
    expect(sent[1]!.method).toBe('PATCH');
    expect(sent[1]!.body).toEqual({ single_device_session: false });
    expect(sent[1]!.headers.get('Content-Type')).toBe('application/json');
    expect(input.checked).toBe(false);

    refuse = true;
    input.checked = true;
    input.dispatchEvent(new Event('change'));
    await until(() => document.querySelector('[data-single-device-error]'), 'the failure');
    expect(document.querySelector('[data-single-device-error]')!.textContent).toBe(
      'Nothing to change',
    );
    expect(input.checked).toBe(false);
  });

  test('a failed read shows the row switched off', async () => {
    mount(() => [401, { error: 'Session expired' }]);
    expect((await until(toggle, 'the row')).checked).toBe(false);
  });
});
