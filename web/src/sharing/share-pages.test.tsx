// @vitest-environment happy-dom
// The share dialog and "My shares" on a real (happy-dom) document: the dialog opens on "With a
// user", every failure shows a text (also one whose error has none), Copy says the link was
// copied (a refused clipboard says nothing), a record whose item key does not open says so, and
// a Refresh after a failed list clears its error.
import 'fake-indexeddb/auto';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import type { FileRecord } from '../crypto/chat-db-types';
import { saveFek } from '../crypto/key-vault';
import { generateFek } from '../crypto/keys';
import { until } from '../ui/until.test-support';
import { SHARE_TEXTS } from './share-rules';
import { renderRoute, typeInto } from '../ui/route.test-support';

const fake = vi.hoisted(() => ({
  create: null as null | (() => Promise<{ share_id: string; link?: string }>),
  lists: [] as Array<() => Response>,
}));

vi.mock('./create-share', async (original) => {
  const real = await original<typeof import('./create-share')>();
  return {
    ...real,
    createPasswordShare: (request: Parameters<typeof real.createPasswordShare>[0]) =>
      fake.create ? fake.create() : real.createPasswordShare(request),
  };
});
vi.mock('../platform/client', () => ({
  apiFetch: async () => (fake.lists.shift() ?? (() => new Response('{"shares":[]}')))(),
}));

const { openShareDialog } = await import('./ShareDialog');
const { MySharesView } = await import('./MySharesView');
const { itemKeyOf } = await import('./create-share');

const record = {
  FileId: 'f1',
  Filename: 'plan.txt',
  encryptedFileKey: 'ab'.repeat(48),
  encryptedFileKeySalt: 'cd'.repeat(12),
} as FileRecord;

let dispose = () => {};
beforeEach(() => {
  fake.create = null;
  fake.lists = [];
});
afterEach(() => {
  dispose();
  document.body.replaceChildren();
  vi.unstubAllGlobals();
});

const dialog = () => document.querySelector<HTMLDialogElement>('#share-dialog[open]');
const click = (element: Element) =>
  element.dispatchEvent(new MouseEvent('click', { bubbles: true }));

async function passwordLinkTab(): Promise<HTMLDialogElement> {
  openShareDialog(record);
  const shown = await until(dialog, 'the share dialog');
  click(shown.querySelector('[data-share-mode="password"]')!);
  typeInto(
    await until(() => shown.querySelector<HTMLInputElement>('#share-password'), 'the password'),
    'lantern-harbour-42',
  );
  return shown;
}

describe('the share dialog', () => {
  test('opens on "With a user", with the recipient field and the passkey choice', async () => {
    openShareDialog(record);
    const shown = await until(dialog, 'the share dialog');
    const tabs = [...shown.querySelectorAll<HTMLElement>('[role="tab"]')];
    expect(tabs.map((t) => [t.textContent, t.getAttribute('aria-selected')])).toEqual([
      ['With a user', 'true'],
      ['Password link', 'false'],
    ]);
    expect(shown.querySelector('#share-email')).not.toBeNull();
    expect(shown.querySelector('#share-require-passkey')).not.toBeNull();
  });

  test('a failure without a text of its own still says something and ends the busy state', async () => {
    fake.create = async () => {
      throw new DOMException('', 'OperationError');
    };
    const shown = await passwordLinkTab();
    click(shown.querySelector('#share-create')!);
    const error = await until(() => shown.querySelector('[data-share-error]'), 'the error');
    expect(error.textContent).toBe(SHARE_TEXTS.failed);
    expect(shown.querySelector<HTMLButtonElement>('#share-create')!.disabled).toBe(false);
  });

  test.each([
    ['a copy says so', () => Promise.resolve(), true],
    ['a refused clipboard says nothing', () => Promise.reject(new Error('denied')), false],
  ])('%s', async (_what, write, said) => {
    vi.stubGlobal('navigator', { clipboard: { writeText: vi.fn(write) } });
    fake.create = async () => ({ share_id: 's1', link: 'http://127.0.0.1:47801/s/s1' });
    const shown = await passwordLinkTab();
    click(shown.querySelector('#share-create')!);
    const copy = await until(() => shown.querySelector('[data-share-copy]'), 'the link');
    click(copy);
    expect(navigator.clipboard.writeText).toHaveBeenCalledWith('http://127.0.0.1:47801/s/s1');
    await new Promise((r) => setTimeout(r, 20));
    expect(shown.querySelector('[data-share-copied]')?.textContent ?? null).toBe(
      said ? 'Link copied to the clipboard.' : null,
    );
  });
});

test('an item key that does not open under the account key says so', async () => {
  await saveFek(await generateFek(), 'me@example.test');
  await expect(itemKeyOf(record)).rejects.toThrow(SHARE_TEXTS.keyNotOpened);
  await expect(itemKeyOf({ encryptedFileKey: '', encryptedFileKeySalt: '' })).rejects.toThrow(
    SHARE_TEXTS.keyNotOpened,
  );
});

test('"My shares": a Refresh after a failed list clears its error', async () => {
  fake.lists = [
    () => new Response('{}', { status: 500 }),
    () =>
      new Response(
        JSON.stringify({
          shares: [{ share_id: 's1', file_id: 'f1', mode: 'password', expires_at: 1_900_000_000 }],
        }),
      ),
  ];
  const mounted = renderRoute('/my-shares', MySharesView);
  dispose = mounted.dispose;
  const host = mounted.host;
  const error = await until(() => host.querySelector('[data-page-error]'), 'the failed list');
  expect(error.textContent).toBe('list 500');
  click(host.querySelector('button[aria-label="Refresh"]')!);
  await until(() => host.querySelector('[data-share-id="s1"]'), 'the list');
  expect(host.querySelector('[data-page-error]')).toBeNull();
});
