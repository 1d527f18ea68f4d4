// @vitest-environment happy-dom
// The file manager's screen rendered against a stubbed service: the sort menu and the view toggle
// with their stored preferences, long-press selection, the selection bar's bulk actions, and pull
// to refresh. The cache is the real encrypted database (in memory), opened under a random key as
// on a device without a chat key.
import 'fake-indexeddb/auto';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import Dashboard from './Dashboard';
import { until } from '../ui/until.test-support';
import { openAudioPlayerDialog } from '../viewers/audio-player';
import { renderRoute, typeInto } from '../ui/route.test-support';

// The player itself is tested end to end; here only what the selection bar hands it.
vi.mock('../viewers/audio-player', () => ({ openAudioPlayerDialog: vi.fn(async () => undefined) }));
// The real cache database, unless a test makes it refuse to open.
const cacheFault = vi.hoisted(() => ({ refuse: false }));
vi.mock('../crypto/chat-db', async (original) => {
  const real = await original<typeof import('../crypto/chat-db')>();
  return {
    ...real,
    openChatDb: (...args: Parameters<typeof real.openChatDb>) =>
      cacheFault.refuse
        ? Promise.reject(new Error('the cache will not open'))
        : real.openChatDb(...args),
  };
});

const FOLDER_ID = '3f2b8c1e-7d4a-4b6e-9a1f-2c3d4e5f6a7b';
const row = (
  pk: string,
  name: string,
  type: string,
  created: string,
  extra: Record<string, unknown> = {},
) => ({
  pk,
  file_name: name,
  file_type: type,
  file_size: 1000,
  created_at: created,
  folder_id: '/',
  ...extra,
});
const ROOT_ROWS = [
  row('a', 'alpha.mp3', 'audio', '2024-01-03T00:00:00.000Z'),
  row(FOLDER_ID, 'Zeta folder', 'folder', '2024-01-01T00:00:00.000Z'),
  row('b', 'beta.mp3', 'audio', '2024-01-05T00:00:00.000Z'),
  row('c', 'gamma.jpg', 'photo', '2024-01-04T00:00:00.000Z'),
  row('d', 'delta.txt', 'document', '2024-01-02T00:00:00.000Z'),
];
const BIN_ROWS = [
  row('t1', 'old.txt', 'document', '2024-01-01T00:00:00.000Z', {
    folder_id: 'trash',
    deleted: true,
  }),
];

// Rows the service lists in the root besides ROOT_ROWS, as a test puts them there.
const extraRootRows: unknown[] = [];

interface Seen {
  method: string;
  path: string;
  body: Record<string, unknown>;
}
const seen: Seen[] = [];
let dispose = () => {};

beforeEach(() => {
  seen.length = 0;
  vi.stubGlobal('fetch', async (input: RequestInfo | URL, init?: RequestInit) => {
    const path = String(input).replace(/^.*\/apiv2\//, '');
    const method = init?.method ?? 'GET';
    seen.push({
      method,
      path,
      body: init?.body ? (JSON.parse(String(init.body)) as Record<string, unknown>) : {},
    });
    let answer: unknown = {};
    if (path.startsWith('vault/folders/%2F'))
      answer = { files: [...ROOT_ROWS, ...extraRootRows], next_cursor: null };
    else if (path.startsWith('vault/folders/trash'))
      answer = { files: BIN_ROWS, next_cursor: null };
    else if (path.startsWith('vault/folders/')) answer = { files: [], next_cursor: null };
    return new Response(JSON.stringify(answer), {
      headers: { 'Content-Type': 'application/json' },
    });
  });
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'log').mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
  cacheFault.refuse = false;
  extraRootRows.length = 0;
  // Opening a folder puts its id into the page address, which the next test would start in.
  history.replaceState(null, '', '/');
  dispose();
  document.body.replaceChildren();
  localStorage.clear();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const names = () =>
  [...document.querySelectorAll<HTMLElement>('#user-file-list [data-record-name]')].map(
    (e) => e.dataset.recordName,
  );
const tile = (name: string) =>
  document.querySelector<HTMLElement>(`#user-file-list [data-record-name="${name}"]`)!;
const click = (element: Element) =>
  element.dispatchEvent(new MouseEvent('click', { bubbles: true }));

async function mountDashboard(path = '/dashboard'): Promise<void> {
  dispose = renderRoute(path, Dashboard, '/dashboard').dispose;
  const rows = ROOT_ROWS.length + extraRootRows.filter((r) => typeof r === 'object' && r).length;
  await until(() => names().length === rows, 'the root listing');
}

function pointer(type: string, pointerType = 'mouse'): PointerEvent {
  return new PointerEvent(type, { bubbles: true, button: 0, pointerType });
}

/** A press held for the long-press time, on fake timers, then released with its click. */
async function longPress(element: HTMLElement): Promise<void> {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
  element.dispatchEvent(pointer('pointerdown'));
  vi.advanceTimersByTime(500);
  element.dispatchEvent(pointer('pointerup'));
  click(element);
  vi.useRealTimers();
}

describe('sorting and the view', () => {
  test('the default order is newest first with folders first', async () => {
    await mountDashboard();
    expect(names()).toEqual(['Zeta folder', 'beta.mp3', 'gamma.jpg', 'alpha.mp3', 'delta.txt']);
    expect(document.querySelector('#user-file-list')!.getAttribute('data-view')).toBe('grid');
  });

  test.each([
    // clicks in the sort menu, then the order shown and what is stored
    [['name'], ['Zeta folder', 'gamma.jpg', 'delta.txt', 'beta.mp3', 'alpha.mp3'], 'name', 'desc'],
    [
      ['name', 'name'],
      ['Zeta folder', 'alpha.mp3', 'beta.mp3', 'delta.txt', 'gamma.jpg'],
      'name',
      'asc',
    ],
    [
      ['created', 'created'],
      ['Zeta folder', 'delta.txt', 'alpha.mp3', 'gamma.jpg', 'beta.mp3'],
      'created',
      'asc',
    ],
    [
      ['modified'],
      ['Zeta folder', 'delta.txt', 'alpha.mp3', 'gamma.jpg', 'beta.mp3'],
      'modified',
      'asc',
    ],
  ])('sort menu %j shows %j and stores %s %s', async (keys, order, by, dir) => {
    await mountDashboard();
    for (const key of keys) {
      click(document.querySelector('[data-sort-button]')!);
      const entry = await until(
        () => document.querySelector(`#sort-menu [data-sort-key="${key}"]`),
        'the sort menu',
      );
      click(entry);
      expect(document.querySelector('#sort-menu')).toBeNull();
    }
    expect(names()).toEqual(order);
    expect([localStorage.getItem('qvn_sort_by'), localStorage.getItem('qvn_sort_dir')]).toEqual([
      by,
      dir,
    ]);
  });

  test('turning grouping off sorts the folder among the files, and is stored', async () => {
    await mountDashboard();
    click(document.querySelector('[data-sort-button]')!);
    const box = await until(
      () => document.querySelector<HTMLInputElement>('#sort-menu [data-group-folders]'),
      'the check box',
    );
    box.checked = false;
    box.dispatchEvent(new Event('change', { bubbles: true }));
    expect(names()).toEqual(['beta.mp3', 'gamma.jpg', 'alpha.mp3', 'delta.txt', 'Zeta folder']);
    expect(localStorage.getItem('qvn_group_folders_first')).toBe('false');
  });

  test('the view toggle switches to the list and back, and is stored', async () => {
    await mountDashboard();
    const toggle = () => document.querySelector<HTMLButtonElement>('[data-view-toggle]')!;
    expect(toggle().getAttribute('aria-label')).toBe('Switch to list view');
    click(toggle());
    expect(document.querySelector('#user-file-list')!.getAttribute('data-view')).toBe('list');
    expect(toggle().getAttribute('aria-label')).toBe('Switch to grid view');
    expect(localStorage.getItem('qvn_view_mode')).toBe('list');
    click(toggle());
    expect(localStorage.getItem('qvn_view_mode')).toBe('grid');
  });

  test('stored preferences are read when the page mounts', async () => {
    localStorage.setItem('qvn_view_mode', 'list');
    localStorage.setItem('qvn_sort_by', 'name');
    localStorage.setItem('qvn_sort_dir', 'asc');
    // Anything but "false" keeps folders first.
    localStorage.setItem('qvn_group_folders_first', 'no');
    await mountDashboard();
    expect(document.querySelector('#user-file-list')!.getAttribute('data-view')).toBe('list');
    expect(names()).toEqual(['Zeta folder', 'alpha.mp3', 'beta.mp3', 'delta.txt', 'gamma.jpg']);
    expect(document.querySelector('[data-sort-button]')!.textContent).toContain('Name');
  });
});

describe('long-press selection', () => {
  test('a long press selects without opening; then a tap selects another', async () => {
    await mountDashboard();
    await longPress(tile('Zeta folder'));
    expect(tile('Zeta folder').dataset.selected).toBe('true');
    expect(seen.some((s) => s.path.startsWith(`vault/folders/${FOLDER_ID}`))).toBe(false);
    expect(document.querySelector('#file-actions-bar [data-selected-count]')!.textContent).toBe(
      '1 selected',
    );
    click(tile('gamma.jpg'));
    expect(tile('gamma.jpg').dataset.selected).toBe('true');
    expect(document.querySelector('#file-actions-bar [data-selected-count]')!.textContent).toBe(
      '2 selected',
    );
    click(tile('gamma.jpg'));
    expect(tile('gamma.jpg').dataset.selected).toBe('false');
  });

  test.each([
    ['lifting early', (e: HTMLElement) => e.dispatchEvent(pointer('pointerup'))],
    ['leaving the item', (e: HTMLElement) => e.dispatchEvent(pointer('pointerleave'))],
    ['moving the touch', (e: HTMLElement) => e.dispatchEvent(pointer('pointermove', 'touch'))],
  ])('%s cancels the press', async (_what, interrupt) => {
    await mountDashboard();
    const target = tile('gamma.jpg');
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    target.dispatchEvent(pointer('pointerdown', 'touch'));
    vi.advanceTimersByTime(300);
    interrupt(target);
    vi.advanceTimersByTime(500);
    vi.useRealTimers();
    expect(target.dataset.selected).toBe('false');
    expect(document.querySelector('#file-actions-bar')).toBeNull();
  });

  test('a secondary mouse button does not start a press, and the context menu is suppressed', async () => {
    await mountDashboard();
    const target = tile('gamma.jpg');
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    target.dispatchEvent(
      new PointerEvent('pointerdown', { bubbles: true, button: 2, pointerType: 'mouse' }),
    );
    vi.advanceTimersByTime(600);
    vi.useRealTimers();
    expect(target.dataset.selected).toBe('false');
    const menu = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
    target.dispatchEvent(menu);
    expect(menu.defaultPrevented).toBe(true);
  });
});

describe('the selection bar', () => {
  async function select(...picked: string[]): Promise<void> {
    await longPress(tile(picked[0]!));
    for (const name of picked.slice(1)) click(tile(name));
  }
  const bulk = (action: string) =>
    document.querySelector<HTMLButtonElement>(`#file-actions-bar [data-bulk="${action}"]`);

  test.each([
    [['alpha.mp3', 'beta.mp3'], true, false],
    [['alpha.mp3', 'gamma.jpg'], false, false],
    [['alpha.mp3'], false, false],
    [['gamma.jpg', 'Zeta folder'], false, true],
  ])(
    'selecting %j: play queue and playlist shown %s, download disabled %s',
    async (picked, audio, noDownload) => {
      await mountDashboard();
      await select(...picked);
      expect([!!bulk('play'), !!bulk('playlist')]).toEqual([audio, audio]);
      expect(bulk('download')!.disabled).toBe(noDownload);
    },
  );

  test('select all takes every shown record, and clears again', async () => {
    await mountDashboard();
    await select('gamma.jpg');
    const all = document.querySelector<HTMLInputElement>('#toggle_full_selection')!;
    expect([all.checked, all.indeterminate]).toEqual([false, true]);
    click(all);
    expect(document.querySelector('[data-selected-count]')!.textContent).toBe(
      `${ROOT_ROWS.length} selected`,
    );
    expect(document.querySelector<HTMLInputElement>('#toggle_full_selection')!.checked).toBe(true);
    click(document.querySelector('#toggle_full_selection')!);
    expect(document.querySelector('#file-actions-bar')).toBeNull();
  });

  test('play queue clears the selection and plays the first of the selected tracks in selection order', async () => {
    await mountDashboard();
    await select('beta.mp3', 'alpha.mp3');
    click(bulk('play')!);
    expect(document.querySelector('#file-actions-bar')).toBeNull();
    const [first, queue] = vi.mocked(openAudioPlayerDialog).mock.calls.at(-1)!;
    expect(first.Filename).toBe('beta.mp3');
    expect([queue!.queue.map((r) => r.Filename), queue!.queueIndex]).toEqual([
      ['beta.mp3', 'alpha.mp3'],
      0,
    ]);
  });

  test.each([
    ['the folder', ['gamma.jpg', 'delta.txt'], 'soft'],
    ['the bin', ['old.txt'], 'hard'],
  ])('delete in %s asks, then deletes %j with mode %s', async (where, picked, mode) => {
    await mountDashboard();
    if (where === 'the bin') {
      click(document.querySelector('[data-filter-button="bin"]')!);
      await until(() => names().join() === 'old.txt', 'the bin');
    }
    await select(...picked);
    click(bulk('delete')!);
    const question = await until(
      () => document.querySelector<HTMLDialogElement>('dialog[open]'),
      'the question',
    );
    expect(question.textContent).toContain(`Delete ${picked.length} items?`);
    expect(question.textContent).toContain('This action cannot be undone.');
    click(question.querySelector('[data-action="confirm"]')!);
    const request = await until(
      () => seen.find((s) => s.path === 'vault/files/delete'),
      'the delete request',
    );
    expect(request.body).toEqual({
      file_ids: picked.map((n) => [...ROOT_ROWS, ...BIN_ROWS].find((r) => r.file_name === n)!.pk),
      mode,
    });
    expect(picked.some((n) => names().includes(n))).toBe(false);
    await until(() => !document.querySelector('#file-actions-bar'), 'the selection to clear');
  });
});

describe('pull to refresh', () => {
  function touch(type: string, y: number): Event {
    const event = new Event(type, { bubbles: true, cancelable: true });
    Object.defineProperty(event, 'touches', { value: [{ clientY: y }] });
    return event;
  }
  const listings = () => seen.filter((s) => s.path.startsWith('vault/folders/%2F')).length;

  test.each([
    // finger travel, whether the indicator shows, whether the folder is listed again
    [300, true, true],
    [200, true, true],
    [150, true, false],
    [20, false, false],
  ])('a pull of %i px: indicator %s, reload %s', async (travel, indicator, reload) => {
    await mountDashboard();
    const before = listings();
    const container = document.getElementById('user-file-list-container')!;
    container.dispatchEvent(touch('touchstart', 100));
    const move = touch('touchmove', 100 + travel);
    container.dispatchEvent(move);
    expect(move.defaultPrevented).toBe(true);
    expect(!!document.querySelector('[data-pull-indicator]')).toBe(indicator);
    container.dispatchEvent(touch('touchend', 100 + travel));
    // Below the threshold the release does nothing at all; at or beyond it the folder is listed.
    if (reload) await until(() => listings() > before, 'the forced reload');
    expect(listings() > before).toBe(reload);
    await until(() => !document.querySelector('[data-pull-indicator]'), 'the indicator to go');
  });
});

describe('search results', () => {
  // An observer the test drives: it reports the element it watches as in range when told.
  const watched: {
    element: Element;
    report: (entries: Partial<IntersectionObserverEntry>[]) => void;
  }[] = [];
  class DrivenObserver {
    constructor(private readonly report: (entries: Partial<IntersectionObserverEntry>[]) => void) {}
    observe(element: Element) {
      watched.push({ element, report: this.report });
    }
    disconnect() {}
    unobserve() {}
    takeRecords() {
      return [];
    }
  }

  test('are drawn a batch at a time, the next batch when the end comes into range', async () => {
    watched.length = 0;
    vi.stubGlobal('IntersectionObserver', DrivenObserver);
    await mountDashboard();
    const { cacheFolderFiles } = await import('../crypto/chat-db');
    const many = Array.from({ length: 100 }, (_, i) => ({
      FileId: `m-${i}`,
      Filename: `match-${String(i).padStart(3, '0')}.txt`,
      IsFolder: false,
      FileSize: 10,
      FileLocation: 'elsewhere',
      UploadTimestamp: '2024-02-01T00:00:00.000Z',
      encryptedFileKey: null,
      encryptedFileKeySalt: null,
      deletionStatus: 'active' as const,
    }));
    await cacheFolderFiles('elsewhere', many, null);
    const input = document.querySelector<HTMLInputElement>('#search-input')!;
    typeInto(input, 'match');
    await until(() => names().length > 0, 'the first batch');
    const counts = [names().length];
    for (;;) {
      const more = document.querySelector('[data-render-more]');
      if (!more) break;
      const drawn = names().length;
      // The observation made after the last batch landed.
      watched
        .filter((w) => w.element === more)
        .at(-1)!
        .report([{ isIntersecting: true, target: more }]);
      await until(() => names().length > drawn, 'the next batch');
      counts.push(names().length);
    }
    expect(counts).toEqual([48, 96, 100]);
    expect(document.querySelector('[data-search-results-label]')).not.toBeNull();
  });
});

describe('the folder bar', () => {
  const bar = () => document.querySelector('[data-folder-navigator="page"]');
  const scrollListTo = (top: number) => {
    const list = document.getElementById('user-file-list-container')!;
    Object.defineProperty(list, 'scrollTop', { value: top, configurable: true });
    list.dispatchEvent(new Event('scroll'));
  };

  test('hides while the list scrolls down and is shown again when a search is left, though the list did not scroll back', async () => {
    await mountDashboard();
    scrollListTo(400);
    await until(() => bar()?.classList.contains('-translate-y-full') === true, 'the bar hidden');
    const input = document.querySelector<HTMLInputElement>('#search-input')!;
    typeInto(input, 'alpha');
    await until(() => !bar(), 'the search results without the bar');
    typeInto(input, '');
    await until(() => !!bar(), 'the folder listing again');
    expect(bar()!.classList.contains('-translate-y-full')).toBe(false);
  });
});

describe('faults a new user met', () => {
  const search = async (text: string) => {
    const input = document.querySelector<HTMLInputElement>('#search-input')!;
    typeInto(input, text);
    await until(
      () => document.querySelector('[data-search-results-label]') && names().length > 0,
      'the search results',
    );
  };
  const menuEntry = async (name: string, entry: string) => {
    click(tile(name).querySelector('[data-more-actions]')!);
    click(
      await until(
        () => document.querySelector(`dialog[open] [data-menu-entry="${entry}"]`),
        `the menu entry ${entry}`,
      ),
    );
  };
  const withFek = async () => {
    const { saveFek } = await import('../crypto/key-vault');
    const key = await crypto.subtle.generateKey({ name: 'AES-GCM', length: 256 }, true, [
      'encrypt',
      'decrypt',
    ]);
    await saveFek(key, 'owner@example.test');
  };

  test('a record deleted from the search results leaves them at once', async () => {
    await mountDashboard();
    await search('a');
    expect(names()).toContain('gamma.jpg');
    await menuEntry('gamma.jpg', 'Delete');
    const question = await until(
      () =>
        [...document.querySelectorAll<HTMLDialogElement>('dialog[open]')].find((d) =>
          d.textContent!.includes('Are you sure you want to delete this file?'),
        ),
      'the question',
    );
    expect(question.textContent).toContain('Delete File');
    click(question.querySelector('[data-action="confirm"]')!);
    await until(() => seen.some((r) => r.path === 'vault/files/delete'), 'the delete request');
    await until(() => !names().includes('gamma.jpg'), 'the record to leave the results');
    expect(document.querySelector('[data-search-results-label]')!.textContent).toBe(
      'Search results:',
    );
  });

  test('a rename from the search results changes the record there; its field is focused and Enter sends it', async () => {
    await withFek();
    await mountDashboard();
    await search('beta');
    await menuEntry('beta.mp3', 'Rename');
    const field = await until(
      () => document.querySelector<HTMLInputElement>('#rename-file-dialog[open] input'),
      'the rename field',
    );
    expect(document.querySelector('#rename-file-dialog')!.textContent).toContain('Rename file');
    await until(() => document.activeElement === field, 'the field to be focused');
    typeInto(field, 'beta-final.mp3');
    field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    const patch = await until(
      () => seen.find((r) => r.method === 'PATCH' && r.path === 'vault/files/b'),
      'the rename request',
    );
    expect(patch.body).toEqual({ file_name_ciphertext: 'beta-final.mp3' });
    await until(() => names().includes('beta-final.mp3'), 'the new name in the results');
    expect(names()).not.toContain('beta.mp3');
  });

  test('a folder opened from the search results is shown as a folder, the search left', async () => {
    await mountDashboard();
    await search('Zeta');
    click(tile('Zeta folder'));
    await until(() => !document.querySelector('[data-search-results-label]'), 'the search left');
    expect(document.querySelector<HTMLInputElement>('#search-input')!.value).toBe('');
    await until(
      () =>
        document.querySelector('[data-page="dashboard"]')!.getAttribute('data-folder-id') ===
        FOLDER_ID,
      'the folder open',
    );
    await until(() => document.querySelector('[data-empty-state="folder"]'), 'the empty folder');
  });

  test('a cache that will not open leaves the folder listed, not loading', async () => {
    cacheFault.refuse = true;
    await mountDashboard();
    expect(document.querySelector('[data-loading-block]')).toBeNull();
    expect(document.querySelector('[data-folder-name]')!.textContent).toBe('Quorvane');
  });

  test('the bin offers no Add New, so nothing can be made inside it', async () => {
    await mountDashboard();
    expect(document.getElementById('addnew_button')).not.toBeNull();
    click(document.querySelector('[data-filter-button="bin"]')!);
    await until(() => names().join() === 'old.txt', 'the bin');
    expect(document.getElementById('addnew_button')).toBeNull();
  });

  test('the sort arrow turns with the direction', async () => {
    await mountDashboard();
    const arrow = () =>
      document
        .querySelector('[data-sort-button] [data-sort-arrow]')!
        .getAttribute('data-sort-arrow');
    expect(arrow()).toBe('desc');
    for (const expected of ['desc', 'asc', 'desc']) {
      click(document.querySelector('[data-sort-button]')!);
      click(await until(() => document.querySelector('#sort-menu [data-sort-key="name"]'), 'Name'));
      expect(document.querySelector('[data-sort-button]')!.textContent).toContain('Sort by: Name');
      expect(arrow()).toBe(expected);
    }
  });

  test('dictation that ends with neither a result nor an error does not block the next press', async () => {
    const started: { onend?: () => void }[] = [];
    class Recognition {
      continuous = true;
      interimResults = true;
      onresult: unknown = null;
      onerror: unknown = null;
      onend?: () => void;
      start() {
        started.push(this);
      }
    }
    vi.stubGlobal('SpeechRecognition', Recognition);
    await mountDashboard();
    const mic = document.querySelectorAll<HTMLButtonElement>('button[aria-label="Search"]');
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
    click(mic[mic.length - 1]!);
    expect(started).toHaveLength(1);
    started[0]!.onend?.();
    vi.advanceTimersByTime(900);
    click(mic[mic.length - 1]!);
    vi.useRealTimers();
    expect(started).toHaveLength(2);
  });

  test('sizes are the plain sizes, not what the service stores', async () => {
    extraRootRows.push(
      row('small', 'six.txt', 'document', '2024-01-06T00:00:00.000Z', {
        file_size: 34,
      }),
    );
    await mountDashboard();
    expect(tile('six.txt').textContent).toContain('6 Bytes');
    click(tile('six.txt').querySelector('[data-more-actions]')!);
    const menu = await until(
      () => document.querySelector('#file-options-dialog[open]'),
      'the menu',
    );
    expect(menu.textContent).toContain('Size: 6 Bytes');
  });

  test('listing rows that are not objects are skipped and the rest is listed', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    extraRootRows.push(null, 5, 'text');
    await mountDashboard();
    expect(names()).toHaveLength(ROOT_ROWS.length);
    expect(warn).toHaveBeenCalledTimes(3);
    expect(warn.mock.calls.map((c) => c[1])).toEqual([null, 5, 'text']);
  });

  test('an item put into the open folder from elsewhere shows without a refresh', async () => {
    await mountDashboard();
    const listings = seen.filter((r) => r.path.startsWith('vault/folders/%2F')).length;
    extraRootRows.push(row('backed-up', 'from-backup.jpg', 'photo', '2024-01-07T00:00:00.000Z'));
    const { announceVaultChange } = await import('../vault/records');
    announceVaultChange('elsewhere');
    announceVaultChange('');
    await until(() => names().includes('from-backup.jpg'), 'the backed-up file');
    expect(seen.filter((r) => r.path.startsWith('vault/folders/%2F')).length).toBe(listings + 1);
    expect(document.querySelector('[data-loading-block]')).toBeNull();
  });
});
