import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AUTOSAVE_DELAY_MS, createDocumentSeries, documentFileName } from './document-autosave';

// A vault whose uploads finish when the test says so.
function handVault() {
  const files = new Map<string, { name: string; content: string }>();
  const binned: string[] = [];
  const running: { finish: () => void; fail: (e: Error) => void }[] = [];
  let ids = 0;
  const upload = (content: string, name: string) =>
    new Promise<string>((resolve, reject) => {
      running.push({
        finish: () => {
          const id = `file-${++ids}`;
          files.set(id, { name, content });
          resolve(id);
        },
        fail: reject,
      });
    });
  const bin = async (id: string) => {
    binned.push(id);
  };
  const live = () => [...files].filter(([id]) => !binned.includes(id)).map(([, f]) => f);
  return { upload, bin, running, live, binned, saved: async () => undefined };
}

const settle = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe('the document studio autosave', () => {
  it('saves once 15 s after the last edit; the next save bins the previous file', async () => {
    const vault = handVault();
    const doc = createDocumentSeries(vault);
    doc.setContent('a');
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS - 1);
    doc.setContent('ab');
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS - 1);
    expect(vault.running).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(vault.running).toHaveLength(1);
    vault.running[0]!.finish();
    await settle();
    expect(doc.dirty()).toBe(false);
    doc.setContent('abc');
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    vault.running[1]!.finish();
    await settle();
    expect(vault.live()).toEqual([{ name: 'Untitled document.txt', content: 'abc' }]);
    expect(vault.binned).toEqual(['file-1']);
  });

  it('saves an edit made while a save runs', async () => {
    const vault = handVault();
    const doc = createDocumentSeries(vault);
    doc.setContent('first');
    void doc.save();
    expect(vault.running).toHaveLength(1);
    doc.setContent('first and second');
    // The timer of that edit falls due while the save still runs: that save is skipped.
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    expect(vault.running).toHaveLength(1);
    vault.running[0]!.finish();
    await settle();
    expect(doc.dirty()).toBe(true);
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    expect(vault.running).toHaveLength(2);
    vault.running[1]!.finish();
    await settle();
    expect(doc.dirty()).toBe(false);
    expect(vault.live()).toEqual([{ name: 'Untitled document.txt', content: 'first and second' }]);
  });

  it('saves on leaving before the timer fires, also while a save runs', async () => {
    const vault = handVault();
    const doc = createDocumentSeries(vault);
    doc.setTitle('Trip');
    doc.setContent('day one');
    void doc.close();
    expect(vault.running).toHaveLength(1);
    vault.running[0]!.finish();
    await settle();
    expect(vault.live()).toEqual([{ name: 'Trip.txt', content: 'day one' }]);

    const other = createDocumentSeries(vault);
    other.setContent('draft');
    void other.save();
    other.setContent('draft, longer');
    const closed = other.close();
    vault.running[1]!.finish();
    await settle();
    expect(vault.running).toHaveLength(3);
    vault.running[2]!.finish();
    await closed;
    expect(vault.live()).toEqual([
      { name: 'Trip.txt', content: 'day one' },
      { name: 'Untitled document.txt', content: 'draft, longer' },
    ]);
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS * 2);
    expect(vault.running).toHaveLength(3);
  });

  it('stays dirty after a failed automatic save, showing nothing; a manual one shows its text', async () => {
    const vault = handVault();
    const doc = createDocumentSeries(vault);
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    doc.setContent('x');
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    vault.running[0]!.fail(new Error('upload init 500'));
    await settle();
    expect([doc.dirty(), doc.error()]).toEqual([true, '']);
    void doc.save();
    vault.running[1]!.fail(new Error('upload init 500'));
    await settle();
    expect(doc.error()).toBe('upload init 500');
  });
});

describe('documentFileName', () => {
  it.each([
    ['notes/2024', 'notes_2024.txt'],
    ['a\\b', 'a_b.txt'],
    ['', 'Untitled document.txt'],
    ['   ', 'Untitled document.txt'],
    ['  Plan  ', 'Plan.txt'],
  ])('%j is saved as %s', (title, name) => {
    expect(documentFileName(title)).toBe(name);
  });
});
