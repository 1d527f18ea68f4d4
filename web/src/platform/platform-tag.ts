// The name of the platform this client runs on, as the service's device reports carry it.

export function platformTag(): string {
  const agent = (globalThis.navigator?.userAgent ?? '').toLowerCase();
  if (agent.includes('android')) return 'android-arm64';
  if (agent.includes('windows')) return 'windows-x86_64';
  if (agent.includes('mac')) return 'macos';
  if (agent.includes('linux')) return 'linux-x86_64';
  return 'unknown';
}
