// Opening a share: the item key (unwrapped by the caller) opens the sealed file fetched from its
// presigned URL with the transfers' own storage fetch, and its sealed name; the plain bytes go to
// the device through the shared save helper, under a base name only.
import { decryptFile, decryptString } from '../crypto/sealed';
import {
  ensureX25519Keypair,
  unwrapKeyFromSender,
  unwrapKeyWithPassword,
} from '../crypto/share-keys';
import { apiFetch } from '../platform/client';
import { webauthnAuthenticate } from '../platform/platform';
import { CLIENT_VERSION } from '../platform/version';
import { saveToDevice } from '../ui/save-to-device';
import { STORAGE_FAILED, getPresignedBlob } from '../vault/fetch';
import {
  FALLBACK_SHARED_NAME,
  SHARE_TEXTS,
  saveNameOf,
  shareApi,
  shareLoadFailureText,
} from './share-rules';

export interface ReceivedShare {
  share_id: string;
  file_id: string;
  sender_user_id?: string;
  created_at?: string;
  expires_at?: number;
  ephemeral_pubkey?: string;
  wrapped_key?: string;
  require_passkey?: boolean;
}

export interface PublicShare {
  require_passkey?: boolean;
  salt?: string;
  kdf_params?: unknown;
  wrapped_key?: string;
}

export type OpenStage = 'downloading' | 'decrypting' | 'saving';

/** The storage status of a refused storage fetch, or null for any other failure. */
function storageStatus(error: unknown): string | null {
  return typeof error === 'string' && error.startsWith(STORAGE_FAILED)
    ? error.slice(STORAGE_FAILED.length)
    : null;
}

async function fetchSealed(url: string, failed: (status: string) => string): Promise<Blob> {
  try {
    return await getPresignedBlob(url);
  } catch (error) {
    const status = storageStatus(error);
    throw new Error(status === null ? String(error) : failed(status));
  }
}

/** Opens the sealed file and its name under the item key and saves it; true once saved. */
async function openAndSave(
  sealed: Blob,
  nameCiphertext: string,
  itemKey: Uint8Array,
  stage: (s: OpenStage) => void,
): Promise<boolean> {
  stage('decrypting');
  const key = await crypto.subtle.importKey(
    'raw',
    itemKey as Uint8Array<ArrayBuffer>,
    { name: 'AES-GCM', length: 256 },
    false,
    ['decrypt'],
  );
  const plain = await decryptFile(sealed, key);
  let name = FALLBACK_SHARED_NAME;
  try {
    name = await decryptString(nameCiphertext, key);
  } catch {
    // A name that does not open still leaves the file itself.
  }
  stage('saving');
  return saveToDevice(new Blob([plain], { type: 'application/octet-stream' }), saveNameOf(name));
}

interface DownloadAnswer {
  url: string;
  file_name_ciphertext: string;
}

/** Passkey check of a share bound to the recipient's passkey: its key and download come with it. */
async function passkeyUnlock(shareId: string): Promise<{
  ephemeral_pubkey: string;
  wrapped_key: string;
  download_url: string;
  file_name_ciphertext: string;
}> {
  const options = await apiFetch(shareApi(shareId, '/passkey-options'), {
    method: 'POST',
    json: {},
  });
  if (!options.ok) throw new Error(`passkey options ${options.status}`);
  const { challenge_id, options: given } = (await options.json()) as {
    challenge_id: string;
    options: Record<string, unknown>;
  };
  const publicKey = given && typeof given === 'object' && given.publicKey ? given.publicKey : given;
  const assertion = await webauthnAuthenticate<Record<string, unknown>>(
    window.location.origin,
    publicKey,
  );
  const unlock = await apiFetch(shareApi(shareId, '/passkey-unlock'), {
    method: 'POST',
    json: { challenge_id, response: { ...assertion, type: 'public-key' } },
  });
  if (!unlock.ok) throw new Error(`passkey unlock ${unlock.status}`);
  return unlock.json();
}

export type OpenStatus = 'opening' | 'unlocking' | OpenStage;

/** Open of a received user share; answers whether the file was saved (false: the dialog was cancelled). */
export async function openReceivedShare(
  share: ReceivedShare,
  status: (s: OpenStatus) => void,
): Promise<boolean> {
  status('opening');
  const { priv } = await ensureX25519Keypair();
  let ephemeral = share.ephemeral_pubkey ?? '';
  let wrapped = share.wrapped_key ?? '';
  let download: DownloadAnswer | null = null;
  if (share.require_passkey) {
    status('unlocking');
    const unlocked = await passkeyUnlock(share.share_id);
    ephemeral = unlocked.ephemeral_pubkey;
    wrapped = unlocked.wrapped_key;
    download = { url: unlocked.download_url, file_name_ciphertext: unlocked.file_name_ciphertext };
  }
  const itemKey = unwrapKeyFromSender(ephemeral, wrapped, priv);
  status('downloading');
  if (!download) {
    const answer = await apiFetch(shareApi(share.share_id, '/download'), { method: 'GET' });
    if (!answer.ok) throw new Error(`download URL ${answer.status}`);
    download = (await answer.json()) as DownloadAnswer;
  }
  const sealed = await fetchSealed(download.url, (s) => `S3 ${s}`);
  return openAndSave(sealed, download.file_name_ciphertext, itemKey, status);
}

export type LandingStatus = 'deriving' | 'fetching' | OpenStage;

/** The public page's run: the password opens the key, then the file is fetched, opened and saved. */
export async function openPasswordShare(
  shareId: string,
  info: PublicShare,
  password: string,
  status: (s: LandingStatus) => void,
): Promise<boolean> {
  status('deriving');
  if (!info.wrapped_key) throw new Error(SHARE_TEXTS.passkeyOnly);
  const itemKey = await unwrapKeyWithPassword(
    password,
    info.salt ?? '',
    info.kdf_params,
    info.wrapped_key,
  );
  status('fetching');
  // The page's own fetch, without credentials of the visitor's own: a link needs no account.
  const answer = await fetch(shareApi(shareId, '/download'), {
    credentials: 'omit',
    headers: { 'X-Client-Version': CLIENT_VERSION },
  });
  if (!answer.ok) throw new Error(`Download URL fetch failed (${answer.status}).`);
  const download = (await answer.json()) as DownloadAnswer;
  status('downloading');
  const sealed = await fetchSealed(download.url, (s) => `S3 download failed (${s}).`);
  return openAndSave(sealed, download.file_name_ciphertext, itemKey, status);
}

/** The public page's share information, or the text of its refusal. */
export async function loadPublicShare(
  shareId: string,
): Promise<{ info: PublicShare } | { error: string }> {
  try {
    const answer = await fetch(shareApi(shareId, '/public'), {
      credentials: 'omit',
      headers: { 'X-Client-Version': CLIENT_VERSION },
    });
    if (!answer.ok)
      return { error: shareLoadFailureText(answer.status, await answer.text().catch(() => '')) };
    return { info: (await answer.json()) as PublicShare };
  } catch {
    return { error: SHARE_TEXTS.loadFailed };
  }
}
