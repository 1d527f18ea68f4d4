// Search, filters and sorting. Names are sealed on the server, so the name search runs on the
// device over every cached record; the server is asked only for what it can see (the kind of
// item and its dates). Everything here is pure, apart from the preference storage.
import { BIN_ID, isInBin, type FileRecord } from '../vault/records';

export type TypeFilter = 'images' | 'videos' | 'documents' | 'audios' | 'folders' | 'archives';
export type DateFilter =
  'today' | 'yesterday' | 'last-7-days' | 'last-30-days' | 'this-year' | 'last-year';

export interface ActiveFilters {
  type?: TypeFilter;
  modified?: DateFilter;
  created?: DateFilter;
}

export const TYPE_FILTERS: ReadonlyArray<{
  value: TypeFilter;
  key: string;
  label: string;
  server: string;
  ext: string[];
}> = [
  {
    value: 'images',
    key: 'filter_images',
    label: 'Images',
    server: 'photo',
    ext: ['.jpg', '.jpeg', '.png', '.gif', '.webp'],
  },
  {
    value: 'videos',
    key: 'filter_videos',
    label: 'Videos',
    server: 'video',
    ext: ['.mp4', '.webm', '.mov'],
  },
  {
    value: 'documents',
    key: 'filter_documents',
    label: 'Documents',
    server: 'document',
    ext: ['.pdf', '.doc', '.docx', '.txt', '.xls', '.xlsx', '.ppt', '.pptx'],
  },
  {
    value: 'audios',
    key: 'filter_audios',
    label: 'Audios',
    server: 'audio',
    ext: ['.mp3', '.wav', '.ogg', '.m4a', '.opus'],
  },
  { value: 'folders', key: 'filter_folders', label: 'Folders', server: 'folder', ext: [] },
  {
    value: 'archives',
    key: 'filter_archives',
    label: 'Archives',
    server: 'archive',
    ext: ['.zip', '.rar', '.7z', '.tar', '.gz'],
  },
];

export const DATE_FILTERS: ReadonlyArray<{ value: DateFilter; key: string; label: string }> = [
  { value: 'today', key: 'filter_today', label: 'Today' },
  { value: 'yesterday', key: 'filter_yesterday', label: 'Yesterday' },
  { value: 'last-7-days', key: 'filter_last_7_days', label: 'Last 7 Days' },
  { value: 'last-30-days', key: 'filter_last_30_days', label: 'Last 30 Days' },
  { value: 'this-year', key: 'filter_this_year', label: 'This Year' },
  { value: 'last-year', key: 'filter_last_year', label: 'Last Year' },
];

export const hasAnyFilter = (filters: ActiveFilters): boolean =>
  !!(filters.type || filters.modified || filters.created);

export const isSearchMode = (text: string, filters: ActiveFilters): boolean =>
  hasAnyFilter(filters) || text.trim() !== '';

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

/** The score of one lower-cased text: a contained match, else a scattered one, else null. */
function scoreIn(haystack: string, text: string): number | null {
  const at = haystack.indexOf(text);
  if (at !== -1) return 100 - at;
  const length = text.length;
  let next = 0;
  let wanted = text.charCodeAt(0);
  for (let j = 0; j < haystack.length; j++) {
    if (haystack.charCodeAt(j) === wanted) {
      next++;
      if (next === length) return 50 - j;
      wanted = text.charCodeAt(next);
    }
  }
  return null;
}

/** 100 minus the position of a contained match; else 50 minus where a scattered match completes. */
export function matchScore(text: string, name: string, metadata?: string): number {
  const byName = scoreIn(name.toLowerCase(), text);
  if (byName !== null) return byName;
  if (metadata) {
    const byMeta = scoreIn(metadata.toLowerCase(), text);
    if (byMeta !== null) return byMeta;
  }
  return 0;
}

const endsWithAnyOf = (name: string, list: readonly string[]) => {
  for (const ext of list) if (name.endsWith(ext)) return true;
  return false;
};

function typeTest(
  type: TypeFilter | undefined,
): ((lowerName: string, isFolder: boolean) => boolean) | null {
  if (!type) return null;
  if (type === 'folders') return (_, isFolder) => isFolder;
  const entry = TYPE_FILTERS.find((f) => f.value === type);
  if (!entry) return () => false;
  return (lowerName) => endsWithAnyOf(lowerName, entry.ext);
}

export function passesType(record: FileRecord, type: TypeFilter | undefined): boolean {
  const test = typeTest(type);
  return !test || test(record.Filename.toLowerCase(), record.IsFolder);
}

const timeOf = (iso: string | undefined): number | null => {
  if (!iso) return null;
  const t = Date.parse(iso);
  return Number.isNaN(t) ? null : t;
};

interface Bounds {
  after: number | null;
  before: number | null;
}

function boundsOf(range: DateRange): Bounds | null {
  if (!range.after && !range.before) return null;
  return {
    after: range.after ? Date.parse(range.after) : null,
    before: range.before ? Date.parse(range.before) : null,
  };
}

function within(time: number | null, bounds: Bounds | null): boolean {
  if (!bounds) return true;
  if (time === null) return false;
  if (bounds.after !== null && time < bounds.after) return false;
  if (bounds.before !== null && time >= bounds.before) return false;
  return true;
}

const createdOf = (record: FileRecord) => timeOf(record.UploadTimestamp);
const modifiedOf = (record: FileRecord) =>
  timeOf(record.LastModified) ?? timeOf(record.UploadTimestamp);

/** Whether a cached record lies inside the chosen Created and Modified ranges. */
export function passesDates(record: FileRecord, filters: ActiveFilters, now = Date.now()): boolean {
  if (filters.created && !within(createdOf(record), boundsOf(dateRangeFor(filters.created, now))))
    return false;
  if (
    filters.modified &&
    !within(modifiedOf(record), boundsOf(dateRangeFor(filters.modified, now)))
  )
    return false;
  return true;
}

export interface FilterOptions {
  isTrashView?: boolean;
  extraFiles?: FileRecord[];
  now?: number;
}

/**
 * What a keystroke needs of one candidate, worked out once per set of candidates rather than on
 * every keystroke: the lower-cased name (and metadata, on first use), the bin state and the
 * times. `copy` is the record's copy that results hand out, made on its first match and given
 * the score of each search: a record found again keeps its identity (and its tile) from one
 * keystroke to the next, and no keystroke copies thousands of records. The copies belong to the
 * index alone, never to the listing or the cache.
 */
interface SearchEntry {
  record: FileRecord;
  name: string;
  meta: string | null | undefined;
  inBin: boolean;
  fromServer: boolean;
  /** `LastModified` only: the order of search results among equal scores. */
  lastModified: number | null;
  /** Parsed on first use (date filters, sorting): undefined until then. */
  modified: number | null | undefined;
  created: number | null | undefined;
  copy: FileRecord | null;
}

function createdTime(entry: SearchEntry): number | null {
  if (entry.created === undefined) entry.created = timeOf(entry.record.UploadTimestamp);
  return entry.created;
}

function modifiedTime(entry: SearchEntry): number | null {
  if (entry.modified === undefined) entry.modified = entry.lastModified ?? createdTime(entry);
  return entry.modified;
}

export interface SearchIndex {
  entries: SearchEntry[];
  /** Each entry's place in name order, worked out the first time results are sorted by name. */
  nameRanks: Int32Array | null;
}

/**
 * The candidates of a search, one per `FileId`: cached records, then the server's results, then
 * the extra records (a later source replaces an earlier one in its place).
 */
export function createSearchIndex(
  cached: FileRecord[],
  server: FileRecord[],
  extra: FileRecord[] = [],
): SearchIndex {
  const merged = new Map<string, FileRecord>();
  const serverIds = new Set<string>();
  for (const record of cached) if (record.FileId) merged.set(record.FileId, record);
  for (const record of server) {
    if (!record.FileId) continue;
    merged.set(record.FileId, record);
    serverIds.add(record.FileId);
  }
  for (const record of extra) {
    if (!record.FileId) continue;
    merged.set(record.FileId, record);
    serverIds.delete(record.FileId);
  }
  const entries: SearchEntry[] = [];
  for (const record of merged.values()) {
    if (!record.Filename) continue;
    entries.push({
      record,
      name: record.Filename.toLowerCase(),
      meta: undefined,
      inBin: isInBin(record),
      fromServer: serverIds.has(record.FileId),
      lastModified: timeOf(record.LastModified),
      modified: undefined,
      created: undefined,
      copy: null,
    });
  }
  return { entries, nameRanks: null };
}

// Which index entries a results array was made of, so that sorting it reuses their parsed times
// and name order.
const resultsOf = new WeakMap<FileRecord[], { index: SearchIndex; positions: Int32Array }>();

function resultOf(index: SearchIndex, position: number, score: number): FileRecord {
  const entry = index.entries[position]!;
  let copy = entry.copy;
  if (!copy) {
    // A plain member-by-member copy: object spread with an added member takes a slow path in V8
    // that costs several times as much for the thousands of results of a short search text.
    const made = {} as Record<string, unknown>;
    const source = entry.record as unknown as Record<string, unknown>;
    for (const key in source) made[key] = source[key];
    copy = entry.copy = made as unknown as FileRecord;
  }
  copy._searchScore = score;
  return copy;
}

const MAX_SCORE = 100;

/** The search over an index: the rules of `filterLocalFiles`, without its per-call set-up. */
export function searchIndex(
  index: SearchIndex,
  text: string,
  filters: ActiveFilters,
  options: FilterOptions = {},
): FileRecord[] {
  if (!hasAnyFilter(filters) && text === '') return [];
  const isTrashView = options.isTrashView ?? false;
  const now = options.now ?? Date.now();
  const passType = typeTest(filters.type);
  const createdBounds = filters.created ? boundsOf(dateRangeFor(filters.created, now)) : null;
  const modifiedBounds = filters.modified ? boundsOf(dateRangeFor(filters.modified, now)) : null;
  const entries = index.entries;
  const hits: number[] = [];
  const scores: number[] = [];
  for (let i = 0; i < entries.length; i++) {
    const entry = entries[i]!;
    if (entry.inBin !== isTrashView) continue;
    let score = 0;
    if (text !== '') {
      let found = scoreIn(entry.name, text);
      if (found === null && entry.record.Metadata) {
        if (entry.meta === undefined) entry.meta = entry.record.Metadata.toLowerCase();
        found = entry.meta ? scoreIn(entry.meta, text) : null;
      }
      if (found === null || found <= 0) continue;
      score = found;
    }
    if (passType && !passType(entry.name, entry.record.IsFolder)) continue;
    if (!entry.fromServer) {
      if (createdBounds && !within(createdTime(entry), createdBounds)) continue;
      if (modifiedBounds && !within(modifiedTime(entry), modifiedBounds)) continue;
    }
    hits.push(i);
    scores.push(score);
  }
  // Highest score first; scores are whole numbers up to 100, so the records are dealt into one
  // bucket per score (each keeping candidate order) instead of sorting the whole set.
  const order: number[] = new Array(hits.length);
  const bucketStart: number[] = [];
  if (text === '') {
    for (let k = 0; k < hits.length; k++) order[k] = k;
    bucketStart.push(0, hits.length);
  } else {
    const counts = new Array<number>(MAX_SCORE + 1).fill(0);
    for (const score of scores) counts[score]!++;
    const offsets = new Array<number>(MAX_SCORE + 1);
    let at = 0;
    for (let score = MAX_SCORE; score >= 1; score--) {
      offsets[score] = at;
      bucketStart.push(at);
      at += counts[score]!;
    }
    bucketStart.push(at);
    for (let k = 0; k < hits.length; k++) order[offsets[scores[k]!]!++] = k;
  }
  // Within a score, newest `LastModified` first; records without one compare as equal and keep
  // their order. Only buckets that hold such times need sorting at all.
  for (let b = 0; b + 1 < bucketStart.length; b++) {
    const from = bucketStart[b]!;
    const to = bucketStart[b + 1]!;
    if (to - from < 2) continue;
    let timed = false;
    for (let k = from; k < to && !timed; k++)
      timed = entries[hits[order[k]!]!]!.lastModified !== null;
    if (!timed) continue;
    const bucket = order.slice(from, to).sort((a, b) => {
      const ma = entries[hits[a]!]!.lastModified;
      const mb = entries[hits[b]!]!.lastModified;
      if (ma !== null && mb !== null && ma !== mb) return mb - ma;
      return a - b;
    });
    for (let k = from; k < to; k++) order[k] = bucket[k - from]!;
  }
  const results: FileRecord[] = new Array(order.length);
  const positions = new Int32Array(order.length);
  for (let k = 0; k < order.length; k++) {
    positions[k] = hits[order[k]!]!;
    results[k] = resultOf(index, positions[k]!, scores[order[k]!]!);
  }
  resultsOf.set(results, { index, positions });
  return results;
}

// The page searches the same candidates keystroke after keystroke; the index of the last set is
// kept while the same arrays come in.
let lastIndex: {
  cached: FileRecord[];
  server: FileRecord[];
  extra: FileRecord[];
  index: SearchIndex;
} | null = null;

const NO_RECORDS: FileRecord[] = [];

/** The index of these candidates: the one made last time when the same arrays come in again. */
export function searchIndexFor(
  cached: FileRecord[],
  server: FileRecord[],
  extra: FileRecord[] = NO_RECORDS,
): SearchIndex {
  const same = (a: FileRecord[], b: FileRecord[]) => a === b || (a.length === 0 && b.length === 0);
  if (
    lastIndex &&
    same(lastIndex.cached, cached) &&
    same(lastIndex.server, server) &&
    same(lastIndex.extra, extra)
  ) {
    return lastIndex.index;
  }
  const index = createSearchIndex(cached, server, extra);
  lastIndex = { cached, server, extra, index };
  return index;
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
  return searchIndex(
    searchIndexFor(cached, server, options.extraFiles ?? NO_RECORDS),
    text,
    filters,
    options,
  );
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

export function writePref(
  key: keyof ViewPrefs,
  prefs: ViewPrefs,
  storage: Pick<Storage, 'setItem'> = localStorage,
): void {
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

/** Every entry's place in name order (equal names share one), worked out once per index. */
function nameRanks(index: SearchIndex): Int32Array {
  if (index.nameRanks) return index.nameRanks;
  const entries = index.entries;
  const names = entries.map((entry) => entry.record.Filename ?? '');
  const byName = names
    .map((_, i) => i)
    .sort((a, b) => collator.compare(names[a]!, names[b]!) || a - b);
  const ranks = new Int32Array(entries.length);
  let rank = 0;
  for (let k = 0; k < byName.length; k++) {
    if (k > 0 && collator.compare(names[byName[k - 1]!]!, names[byName[k]!]!) !== 0) rank++;
    ranks[byName[k]!] = rank;
  }
  index.nameRanks = ranks;
  return ranks;
}

// The times a record sorts by, parsed once per record object rather than in every comparison.
const timesOf = new WeakMap<FileRecord, { modified: number; created: number }>();

function sortTime(record: FileRecord, created: boolean): number {
  let times = timesOf.get(record);
  if (!times) {
    times = { modified: modifiedOf(record) ?? 0, created: createdOf(record) ?? 0 };
    timesOf.set(record, times);
  }
  return created ? times.created : times.modified;
}

/** The display order: a stable sort, folders first when grouping is on, in either direction. */
export function sortFiles(records: FileRecord[], prefs: ViewPrefs): FileRecord[] {
  const sign = prefs.sortDir === 'asc' ? 1 : -1;
  const n = records.length;
  const folder = new Uint8Array(n);
  for (let i = 0; i < n; i++) folder[i] = records[i]!.IsFolder ? 1 : 0;
  const group = prefs.groupFoldersFirst;
  // Search results bring their index along: its parsed times and its name order, which agrees
  // with the locale's comparison of the names.
  const made = resultsOf.get(records);
  let compareKeys: (a: number, b: number) => number;
  if (prefs.sortBy === 'name') {
    if (made) {
      const ranks = nameRanks(made.index);
      const keys = new Int32Array(n);
      for (let i = 0; i < n; i++) keys[i] = ranks[made.positions[i]!]!;
      compareKeys = (a, b) => keys[a]! - keys[b]!;
    } else {
      compareKeys = (a, b) =>
        collator.compare(records[a]!.Filename ?? '', records[b]!.Filename ?? '');
    }
  } else {
    const keys = new Float64Array(n);
    const created = prefs.sortBy === 'created';
    if (made) {
      const entries = made.index.entries;
      for (let i = 0; i < n; i++) {
        const entry = entries[made.positions[i]!]!;
        keys[i] = (created ? createdTime(entry) : modifiedTime(entry)) ?? 0;
      }
    } else {
      for (let i = 0; i < n; i++) keys[i] = sortTime(records[i]!, created);
    }
    compareKeys = (a, b) => keys[a]! - keys[b]!;
  }
  const order = new Array<number>(n);
  for (let i = 0; i < n; i++) order[i] = i;
  order.sort((a, b) => {
    if (group && folder[a] !== folder[b]) return folder[a] ? -1 : 1;
    const compared = compareKeys(a, b);
    return compared !== 0 ? sign * compared : a - b;
  });
  const sorted = new Array<FileRecord>(n);
  for (let i = 0; i < n; i++) sorted[i] = records[order[i]!]!;
  return sorted;
}

export const isBinFolder = (folderId: string) => folderId === BIN_ID;
