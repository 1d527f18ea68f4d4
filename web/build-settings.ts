// Reads the build-settings profile that the native shell compiles in too, so the web build,
// the security policy and the HTTP scope always name the same hosts.
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

export interface BuildSettings {
  profile: string;
  webOrigin: string;
  bucketOrigin: string;
  googleAccountsOrigin: string;
  relays: string[];
  /** The chat's attachment (blob) servers, tried in this order. */
  blobServers?: string[];
  supportEmail: string;
  /** The app's store page on Google Play (an absolute https address). */
  playStoreUrl?: string;
  /** The service's Google OAuth client identifier; a profile may not have one yet. */
  googleClientId?: string;
  /** The largest file the viewers and editors open in memory; larger ones are offered for download. */
  viewerMaxBytes?: number;
}

export function readBuildSettings(profile = process.env.QVN_PROFILE ?? 'local'): BuildSettings {
  if (!/^[a-z0-9-]+$/.test(profile)) throw new Error(`bad profile name: ${profile}`);
  const file = fileURLToPath(new URL(`../native/config/profiles/${profile}.json`, import.meta.url));
  return JSON.parse(readFileSync(file, 'utf8')) as BuildSettings;
}
