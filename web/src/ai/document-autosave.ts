// The document studio's document and its saves into the vault. Every save uploads a new file and
// bins the one the previous save made, so one visit leaves one file. An edit counter tells
// whether the text changed while a save ran: only then does the save leave the document dirty
// and schedule the next one, so no edit is lost to a save that started before it. Closing the
// page saves what is still unsaved, also while a save runs (the next one starts when it ends).
import { createSignal } from 'solid-js';

export const AUTOSAVE_DELAY_MS = 15000;
export const UNTITLED_DOCUMENT = 'Untitled document';

export interface DocumentSaveDeps {
  /** Uploads the text under the name; answers the new file's id. */
  upload: (content: string, name: string) => Promise<string | null>;
  /** Moves a file to the bin; failures are the caller's to ignore. */
  bin: (fileId: string) => Promise<void>;
  saved: () => Promise<void>;
  now?: () => number;
}

/** The vault name of a document title: a blank title is the untitled document's. */
export function documentFileName(title: string): string {
  const base = title.trim() || UNTITLED_DOCUMENT;
  return `${base}.txt`.replace(/[\\/]/g, '_');
}

export function createDocumentSeries(deps: DocumentSaveDeps) {
  const now = deps.now ?? Date.now;
  const [title, setTitleSignal] = createSignal(UNTITLED_DOCUMENT);
  const [content, setContentSignal] = createSignal('');
  const [saving, setSaving] = createSignal(false);
  const [dirty, setDirty] = createSignal(false);
  const [savedAt, setSavedAt] = createSignal<number | null>(null);
  const [error, setError] = createSignal('');
  let edits = 0;
  let lastFileId: string | null = null;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let closed = false;

  const schedule = () => {
    clearTimeout(timer);
    timer = closed ? undefined : setTimeout(() => void save(false), AUTOSAVE_DELAY_MS);
  };

  const edited = () => {
    edits++;
    setDirty(true);
    schedule();
  };

  async function save(manual: boolean): Promise<void> {
    if (saving()) return;
    const text = content();
    if (text.trim() === '') return;
    const editsAtStart = edits;
    setSaving(true);
    try {
      const fileId = await deps.upload(text, documentFileName(title()));
      if (lastFileId && fileId !== lastFileId) await deps.bin(lastFileId).catch(() => undefined);
      lastFileId = fileId ?? lastFileId;
      setSavedAt(now());
      if (edits === editsAtStart) setDirty(false);
      setError('');
      await deps.saved();
    } catch (failure) {
      console.error('DocumentStudio save failed:', failure);
      setError(manual ? (failure instanceof Error && failure.message) || 'Save failed.' : '');
      setSaving(false);
      return;
    }
    setSaving(false);
    if (edits === editsAtStart) return;
    // Edited while this save ran: those edits get a save of their own.
    if (closed) await save(false);
    else schedule();
  }

  return {
    title,
    content,
    saving,
    dirty,
    savedAt,
    error,
    setError,
    setTitle(value: string) {
      setTitleSignal(value);
      edited();
    },
    setContent(value: string) {
      setContentSignal(value);
      edited();
    },
    save: () => save(true),
    /** The page closes: the timer ends and whatever is unsaved is saved now. */
    close(): Promise<void> {
      closed = true;
      clearTimeout(timer);
      timer = undefined;
      return dirty() ? save(false) : Promise.resolve();
    },
  };
}

export type DocumentSeries = ReturnType<typeof createDocumentSeries>;
