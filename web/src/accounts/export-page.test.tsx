// @vitest-environment happy-dom
// The export page against a stubbed service: the last export's badge in each state (a failed
// export in red), its download link only when the export has an address, and a failed read that
// shows the page as without a previous export.
import { afterEach, expect, test, vi } from 'vitest';
import { until } from '../ui/until.test-support';
import { ExportData } from './ExportData';
import { renderRoute } from '../ui/route.test-support';

let dispose = () => {};
afterEach(() => {
  dispose();
  document.body.replaceChildren();
  vi.unstubAllGlobals();
});

function show(answer: () => Response): HTMLElement {
  vi.stubGlobal('fetch', async () => answer());
  const mounted = renderRoute('/account/export', ExportData);
  dispose = mounted.dispose;
  const host = mounted.host;
  return host;
}

const lastExport = (fields: Record<string, unknown>) => () =>
  new Response(
    JSON.stringify({ last_export: { requested_at: '2026-03-01T10:00:00Z', ...fields } }),
  );

const ZIP = { download_url: 'http://x/e.zip' };

test.each([
  ['failed', { status: 'failed' }, 'Failed', 'badge-error', false],
  ['pending', { status: 'pending' }, 'Pending', 'badge-warning', false],
  ['processing', { status: 'processing' }, 'Processing', 'badge-info', false],
  ['ready with an address', { status: 'ready', ...ZIP }, 'Ready', 'badge-success', true],
  ['ready without one', { status: 'ready' }, 'Ready', 'badge-success', false],
  ['failed with an address', { status: 'failed', ...ZIP }, 'Failed', 'badge-error', true],
  ['another state', { status: 'queued' }, 'Queued', 'badge-neutral', false],
  ['no state', {}, 'Unknown', 'badge-neutral', false],
])('an export %s shows "%s" (%s)', async (_what, fields, text, badge, link) => {
  const host = show(lastExport(fields));
  const shown = await until(
    () => host.querySelector<HTMLElement>('[data-export-status]'),
    'the row',
  );
  expect(shown.textContent).toBe(text);
  expect(shown.classList.contains(badge)).toBe(true);
  expect(!!host.querySelector('[data-export-download]')).toBe(link);
  expect(host.querySelector('[data-export-row]')!.textContent).toContain('Requested: ');
});

test.each([
  ['no previous export', () => new Response(JSON.stringify({ last_export: null }))],
  ['a failed read', () => new Response('{}', { status: 500 })],
])('%s shows "No previous export."', async (_what, answer) => {
  const host = show(answer);
  const card = await until(
    () =>
      host.querySelector('[data-export-loading]') ? null : host.querySelector('[data-export-last]'),
    'the card',
  );
  expect(card.textContent).toContain('No previous export.');
  expect(host.querySelector('[data-export-status]')).toBeNull();
});
