// Search, filters and sorting. Names are sealed on the server, so the name search runs on the
// device over every cached record; the server is asked only for what it can see (the kind of
// item and its dates). Everything here is pure, apart from the preference storage.
import { BIN_ID, isInBin, type FileRecord } from './records';

export type TypeFilter = 'images' | 'videos' | 'documents' | 'audios' | 'folders' | 'archives';
export type DateFilter = 'today' | 'yesterday' | 'last-7-days' | 'last-30-days' | 'this-year' | 'last-year';

export interface ActiveFilters {
  type?: TypeFilter;
  modified?: DateFilter;
  created?: DateFilter;
}

export const TYPE_FILTERS: ReadonlyArray<{ value: TypeFilter; key: string; label: string; server: string; ext: string[] }> = [
  { value: 'images', key: 'filter_images', label: 'Images', server: 'photo', ext: ['.jpg', '.jpeg', '.png', '.gif', '.webp'] },
  { value: 'videos', key: 'filter_videos', label: 'Videos', server: 'video', ext: ['.mp4', '.webm', '.mov'] },
  {
    value: 'documents',
    key: 'filter_documents',
    label: 'Documents',
    server: 'document',
    ext: ['.pdf', '.doc', '.docx', '.txt', '.xls', '.xlsx', '.ppt', '.pptx'],
  },
  { value: 'audios', key: 'filter_audios', label: 'Audios', server: 'audio', ext: ['.mp3', '.wav', '.ogg', '.m4a', '.opus'] },
  { value: 'folders', key: 'filter_folders', label: 'Folders', server: 'folder', ext: [] },
  { value: 'archives', key: 'filter_archives', label: 'Archives', server: 'archive', ext: ['.zip', '.rar', '.7z', '.tar', '.gz'] },
];

export const DATE_FILTERS: ReadonlyArray<{ value: DateFilter; key: string; label: string }> = [
  { value: 'today', key: 'filter_today', label: 'Today' },
  { value: 'yesterday', key: 'filter_yesterday', label: 'Yesterday' },
  { value: 'last-7-days', key: 'filter_last_7_days', label: 'Last 7 Days' },
  { value: 'last-30-days', key: 'filter_last_30_days', label: 'Last 30 Days' },
  { value: 'this-year', key: 'filter_this_year', label: 'This Year' },
  { value: 'last-year', key: 'filter_last_year', label: 'Last Year' },
];

export const hasAnyFilter = (filters: ActiveFilters): boolean => !!(filters.type || filters.modified || filters.created);

export const isSearchMode = (text: string, filters: ActiveFilters): boolean => hasAnyFilter(filters) || text.trim() !== '';

const DAY = 24 * 3600 * 1000;

function midnight(time: number): Date {
  const day = new Date(time);
  day.setHours(0, 0, 0, 0);
  return day;
}

const newYear = (year: number) => new Date(year, 0, 1, 0, 0, 0, 0);

export interface DateRange {
  after: string | null;
  before: string | null;
}

/** The range of a date filter in the device's time zone, as ISO texts in UTC. */
export function dateRangeFor(value: string | undefined, now = Date.now()): DateRange {
  const iso = (d: Date) => d.toISOString();
  const year = new Date(now).getFullYear();
  switch (value) {
    case 'today':
      return { after: iso(midnight(now)), before: null };
    case 'yesterday':
      return { after: iso(midnight(now - DAY)), before: iso(midnight(now)) };
    case 'last-7-days':
      return { after: iso(midnight(now - 7 * DAY)), before: null };
    case 'last-30-days':
      return { after: iso(midnight(now - 30 * DAY)), before: null };
    case 'this-year':
      return { after: iso(newYear(year)), before: null };
    case 'last-year':
      return { after: iso(newYear(year - 1)), before: iso(newYear(year)) };
    default:
      return { after: null, before: null };
  }
}

/**
 * The query of the filter search, or null when no search is to be sent. The end of a Modified
 * range travels as modified_before, so Yesterday and Last Year are bounded on both sides.
 */
export function searchQueryFor(filters: ActiveFilters, now = Date.now()): URLSearchParams | null {
  if (!hasAnyFilter(filters)) return null;
  const query = new URLSearchParams();
  if (filters.type) {
    const entry = TYPE_FILTERS.find((f) => f.value === filters.type);
    if (!entry) return null;
    query.set('type', entry.server);
  }
  const created = dateRangeFor(filters.created, now);
  const modified = dateRangeFor(filters.modified, now);
  if (created.after) query.set('created_after', created.after);
  if (created.before) query.set('created_before', created.before);
  if (modified.after) query.set('modified_after', modified.after);
  if (modified.before) query.set('modified_before', modified.before);
  return query;
}

/** 100 minus the position of a contained match; else 50 minus where a scattered match completes. */
export function matchScore(text: string, name: string, metadata?: string): number {
  const score = (haystack: string): number | null => {
    const at = haystack.indexOf(text);
    if (at !== -1) return 100 - at;
    let next = 0;
    for (let j = 0; j < haystack.length; j++) {
      if (haystack[j] === text[next]) {
        next++;
        if (next === text.length) return 50 - j;
      }
    }
    return null;
  };
  const byName = score(name.toLowerCase());
  if (byName !== null) return byName;
  if (metadata) {
    const byMeta = score(metadata.toLowerCase());
    if (byMeta !== null) return byMeta;
  }
  return 0;
}

export function passesType(record: FileRecord, type: TypeFilter | undefined): boolean {
  if (!type) return true;
  if (type === 'folders') return record.IsFolder;
  const entry = TYPE_FILTERS.find((f) => f.value === type);
  if (!entry) return false;
  const name = record.Filename.toLowerCase();
  return entry.ext.some((ext) => name.endsWith(ext));
}

const timeOf = (iso: string | undefined): number | null => {
  if (!iso) return null;
  const t = Date.parse(iso);
  return Number.isNaN(t) ? null : t;
};

function inRange(time: number | null, range: DateRange): boolean {
  if (!range.after && !range.before) return true;
  if (time === null) return false;
  if (range.after && time < Date.parse(range.after)) return false;
  if (range.before && time >= Date.parse(range.before)) return false;
  return true;
}

/** Whether a cached record lies inside the chosen Created and Modified ranges. */
export function passesDates(record: FileRecord, filters: ActiveFilters, now = Date.now()): boolean {
  if (filters.created && !inRange(timeOf(record.UploadTimestamp), dateRangeFor(filters.created, now))) return false;
  if (filters.modified) {
    const modified = timeOf(record.LastModified) ?? timeOf(record.UploadTimestamp);
    if (!inRange(modified, dateRangeFor(filters.modified, now))) return false;
  }
  return true;
}

export interface FilterOptions {
  isTrashView?: boolean;
  extraFiles?: FileRecord[];
  now?: number;
}

/**
 * The search results: cached records, then the server's results, then the extra records, one per
 * `FileId` (a later source replaces an earlier one in its place). The server already held its
 * results to the date filters; cached and extra records are held to them here.
 */
export function filterLocalFiles(
  cached: FileRecord[],
  server: FileRecord[],
  text: string,
  filters: ActiveFilters,
  options: FilterOptions = {},
): FileRecord[] {
  if (!hasAnyFilter(filters) && text === '') return [];
  const isTrashView = options.isTrashView ?? false;
  const now = options.now ?? Date.now();
  const merged = new Map<string, FileRecord>();
  const serverIds = new Set<string>();
  for (const record of cached) if (record.FileId) merged.set(record.FileId, record);
  for (const record of server) {
    if (!record.FileId) continue;
    merged.set(record.FileId, record);
    serverIds.add(record.FileId);
  }
  for (const record of options.extraFiles ?? []) {
    if (!record.FileId) continue;
    merged.set(record.FileId, record);
    serverIds.delete(record.FileId);
  }
  const results: FileRecord[] = [];
  for (const record of merged.values()) {
    const fromServer = serverIds.has(record.FileId);
    if (!record.Filename) continue;
    if (isInBin(record) !== isTrashView) continue;
    let score = 0;
    if (text !== '') {
      score = matchScore(text, record.Filename, record.Metadata);
      if (score <= 0) continue;
    }
    if (!passesType(record, filters.type)) continue;
    if (!fromServer && !passesDates(record, filters, now)) continue;
    results.push({ ...record, _searchScore: score });
  }
  // Each record's time is worked out once, not in every comparison: this runs on every keystroke.
  const keyed = results.map((record, index) => ({ record, index, score: record._searchScore ?? 0, modified: timeOf(record.LastModified) }));
  keyed.sort((a, b) => {
    if (text !== '' && a.score !== b.score) return b.score - a.score;
    if (a.modified !== null && b.modified !== null && a.modified !== b.modified) return b.modified - a.modified;
    return a.index - b.index;
  });
  return keyed.map((entry) => entry.record);
}

export type ViewMode = 'grid' | 'list';
export type SortKey = 'name' | 'modified' | 'created';
export type SortDir = 'asc' | 'desc';

export interface ViewPrefs {
  viewMode: ViewMode;
  sortBy: SortKey;
  sortDir: SortDir;
  groupFoldersFirst: boolean;
}

export const PREF_KEYS = {
  viewMode: 'qvn_view_mode',
  sortBy: 'qvn_sort_by',
  sortDir: 'qvn_sort_dir',
  groupFoldersFirst: 'qvn_group_folders_first',
} as const;

export function readPrefs(storage: Pick<Storage, 'getItem'> = localStorage): ViewPrefs {
  const get = (key: string) => {
    try {
      return storage.getItem(key);
    } catch {
      return null;
    }
  };
  const view = get(PREF_KEYS.viewMode);
  const by = get(PREF_KEYS.sortBy);
  const dir = get(PREF_KEYS.sortDir);
  return {
    viewMode: view === 'list' ? 'list' : 'grid',
    sortBy: by === 'name' || by === 'created' ? by : 'modified',
    sortDir: dir === 'asc' ? 'asc' : 'desc',
    groupFoldersFirst: get(PREF_KEYS.groupFoldersFirst) !== 'false',
  };
}

export function writePref(key: keyof ViewPrefs, prefs: ViewPrefs, storage: Pick<Storage, 'setItem'> = localStorage): void {
  try {
    storage.setItem(PREF_KEYS[key], String(prefs[key]));
  } catch {
    // Preferences only last for this page life then.
  }
}

/** The sort menu: the current key flips the direction, another key is chosen with it kept. */
export function chooseSortKey(prefs: ViewPrefs, key: SortKey): ViewPrefs {
  if (prefs.sortBy === key) return { ...prefs, sortDir: prefs.sortDir === 'asc' ? 'desc' : 'asc' };
  return { ...prefs, sortBy: key };
}

const collator = new Intl.Collator();

/** The display order: a stable sort, folders first when grouping is on, in either direction. */
export function sortFiles(records: FileRecord[], prefs: ViewPrefs): FileRecord[] {
  const sign = prefs.sortDir === 'asc' ? 1 : -1;
  const key = (r: FileRecord): number => {
    if (prefs.sortBy === 'created') return timeOf(r.UploadTimestamp) ?? 0;
    return timeOf(r.LastModified) ?? timeOf(r.UploadTimestamp) ?? 0;
  };
  return records
    .map((record, index) => ({ record, index }))
    .sort((a, b) => {
      if (prefs.groupFoldersFirst && a.record.IsFolder !== b.record.IsFolder) return a.record.IsFolder ? -1 : 1;
      const compared =
        prefs.sortBy === 'name'
          ? collator.compare(a.record.Filename ?? '', b.record.Filename ?? '')
          : key(a.record) - key(b.record);
      return compared !== 0 ? sign * compared : a.index - b.index;
    })
    .map((entry) => entry.record);
}

export const isBinFolder = (folderId: string) => folderId === BIN_ID;
