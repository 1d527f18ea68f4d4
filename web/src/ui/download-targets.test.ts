import { describe, expect, test } from 'vitest';
import { detectClientPlatform, orderDownloadTargets } from './download-targets';

describe('detectClientPlatform', () => {
  test.each([
    ['no navigator', undefined, undefined],
    [
      'platform data Windows',
      { userAgentData: { platform: 'Windows' }, userAgent: 'Android' },
      'windows',
    ],
    ['platform data macOS, mobile', { userAgentData: { platform: 'macOS', mobile: true } }, 'ios'],
    ['platform data macOS', { userAgentData: { platform: 'macOS', mobile: false } }, 'macos'],
    ['platform data Android', { userAgentData: { platform: 'Android' } }, 'android'],
    ['platform data Linux', { userAgentData: { platform: 'Linux' } }, 'linux'],
    ['Android user agent', { userAgent: 'Mozilla/5.0 (Linux; Android 14)' }, 'android'],
    ['iPad user agent', { userAgent: 'Mozilla/5.0 (iPad; CPU OS 17)' }, 'ios'],
    [
      'Macintosh with 5 touch points',
      { userAgent: 'Mozilla/5.0 (Macintosh; Intel Mac OS X)', maxTouchPoints: 5 },
      'ios',
    ],
    [
      'Macintosh without touch',
      { userAgent: 'Mozilla/5.0 (Macintosh; Intel Mac OS X)', maxTouchPoints: 0 },
      'macos',
    ],
    ['Windows user agent', { userAgent: 'Mozilla/5.0 (Windows NT 10.0)' }, 'windows'],
    ['X11 Linux user agent', { userAgent: 'Mozilla/5.0 (X11; Linux x86_64)' }, 'linux'],
    ['anything else', { userAgent: 'curl/8' }, undefined],
  ])('%s', (_name, nav, expected) => {
    expect(detectClientPlatform(nav as never)).toBe(expected);
  });
});

describe('orderDownloadTargets', () => {
  const ids = (platform?: Parameters<typeof orderDownloadTargets>[0]) =>
    orderDownloadTargets(platform).map((t) => t.id);
  test('matching entries first, then the rest, each in table order', () => {
    expect(ids('android')).toEqual([
      'android-play',
      'android-apk',
      'windows',
      'macos',
      'ios',
      'linux',
    ]);
    expect(ids('ios')).toEqual(['ios', 'windows', 'android-play', 'android-apk', 'macos', 'linux']);
    expect(ids('windows')[0]).toBe('windows');
  });
});
