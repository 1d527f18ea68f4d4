// Where the apps can be downloaded, and which of them suit the visitor's device first.

export type ClientPlatform = 'windows' | 'macos' | 'ios' | 'android' | 'linux';

export interface DownloadTarget {
  id: string;
  label: string;
  /** "#" marks an entry without a download. */
  href: string;
  note: string;
  comingSoon: boolean;
  platforms: ClientPlatform[];
}

export const DOWNLOAD_TARGETS: readonly DownloadTarget[] = [
  {
    id: 'windows',
    label: 'Windows',
    href: '/downloads/quorvane-windows.msi',
    note: '.msi installer · 64-bit',
    comingSoon: false,
    platforms: [],
  },
  {
    id: 'android-play',
    label: 'Google Play',
    href: __QVN_PLAY_STORE_URL__ || '#',
    note: 'Recommended for Android',
    comingSoon: true,
    platforms: ['android'],
  },
  {
    id: 'android-apk',
    label: 'Android APK',
    href: '/downloads/quorvane-android.apk',
    note: 'Direct install · aarch64',
    comingSoon: false,
    platforms: ['android'],
  },
  {
    id: 'macos',
    label: 'macOS',
    href: '#',
    note: 'Coming soon',
    comingSoon: true,
    platforms: ['macos'],
  },
  { id: 'ios', label: 'iOS', href: '#', note: 'Coming soon', comingSoon: true, platforms: ['ios'] },
  {
    id: 'linux',
    label: 'Linux',
    href: '#',
    note: 'Coming soon',
    comingSoon: true,
    platforms: ['linux'],
  },
];

interface NavigatorLike {
  userAgent?: string;
  maxTouchPoints?: number;
  userAgentData?: { platform?: string; mobile?: boolean };
}

export function detectClientPlatform(
  nav: NavigatorLike | undefined = typeof navigator === 'undefined' ? undefined : navigator,
): ClientPlatform | undefined {
  if (!nav) return undefined;
  const data = nav.userAgentData;
  if (data?.platform) {
    const name = data.platform.toLowerCase();
    if (name.includes('win')) return 'windows';
    if (name.includes('mac')) return data.mobile ? 'ios' : 'macos';
    if (name.includes('android')) return 'android';
    if (name.includes('linux')) return 'linux';
    if (name.includes('ios')) return 'ios';
  }
  const ua = nav.userAgent ?? '';
  if (/android/i.test(ua)) return 'android';
  if (/iPhone|iPod|iPad/.test(ua)) return 'ios';
  if (/Macintosh/.test(ua)) return (nav.maxTouchPoints ?? 0) > 1 ? 'ios' : 'macos';
  if (/windows/i.test(ua)) return 'windows';
  if (/linux/i.test(ua)) return 'linux';
  return undefined;
}

export const targetMatches = (target: DownloadTarget, platform: ClientPlatform) =>
  target.id === platform || target.platforms.includes(platform);

/** The entries for the detected platform first, then the others, each in table order. */
export function orderDownloadTargets(
  platform: ClientPlatform | undefined = detectClientPlatform(),
): DownloadTarget[] {
  if (!platform) return [...DOWNLOAD_TARGETS];
  const first = DOWNLOAD_TARGETS.filter((t) => targetMatches(t, platform));
  return [...first, ...DOWNLOAD_TARGETS.filter((t) => !targetMatches(t, platform))];
}

export const targetWindow = (href: string) => (href.startsWith('http') ? '_blank' : '_self');
