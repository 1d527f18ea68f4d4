// Byte counts as short texts for lists, progress rows and the storage card.

const UNITS = ['Bytes', 'KB', 'MB', 'GB', 'TB', 'PB', 'EB', 'ZB', 'YB'] as const;

/**
 * "1.5 KB", "1 MB", "0 Bytes". A count that is not a finite number reads as 0 rather than
 * "NaN undefined"; a negative one keeps its sign; counts below one byte stay in Bytes and counts
 * beyond the last unit stay in YB, so the unit is never missing.
 */
export function formatBytes(bytes: number, decimals = 2): string {
  const count = typeof bytes === 'number' && Number.isFinite(bytes) ? bytes : 0;
  if (count === 0) return '0 Bytes';
  const places = Number.isFinite(decimals) ? Math.min(20, Math.max(0, Math.floor(decimals))) : 2;
  const size = Math.abs(count);
  const index = Math.min(
    UNITS.length - 1,
    Math.max(0, Math.floor(Math.log(size) / Math.log(1024))),
  );
  const value = Number((size / 1024 ** index).toFixed(places));
  // A value that rounds to zero has no sign to show.
  const sign = count < 0 && value !== 0 ? '-' : '';
  return `${sign}${value} ${UNITS[index]}`;
}
