// Creating a share of one file: the item key is opened with the `FEK` and leaves the page only
// wrapped, for the recipient's X25519 key or under a key derived from the password. The server
// gets no name and no password.
import { hexToBuffer } from '../crypto/codecs';
import { requireFek } from '../crypto/keys';
import {
  ensureX25519Keypair,
  wrapKeyForRecipient,
  wrapKeyWithPassword,
} from '../crypto/share-keys';
import type { FileRecord } from '../crypto/chat-db-types';
import { API_BASE, USERS_LOOKUP } from '../platform/api';
import { apiFetch } from '../platform/client';
import { SHARE_TEXTS, expiresAtFor, shareLink } from './share-rules';

const SHARES_URL = `${API_BASE}/shares`;

/** The 32 raw bytes of the record's item key; fails when the record has no key fields. */
export async function itemKeyOf(
  record: Pick<FileRecord, 'encryptedFileKey' | 'encryptedFileKeySalt'>,
): Promise<Uint8Array> {
  const fek = await requireFek();
  try {
    const sealed = hexToBuffer(record.encryptedFileKey ?? '');
    const iv = hexToBuffer(record.encryptedFileKeySalt ?? '');
    return new Uint8Array(await crypto.subtle.decrypt({ name: 'AES-GCM', iv }, fek, sealed));
  } catch {
    // Missing or altered key fields, or another account's key: the engines word it differently
    // (Chromium not at all).
    throw new Error(SHARE_TEXTS.keyNotOpened);
  }
}

async function postShare(body: Record<string, unknown>): Promise<string> {
  const answer = await apiFetch(SHARES_URL, { method: 'POST', json: body });
  if (!answer.ok) throw new Error(`create_share ${answer.status}`);
  const { share_id } = (await answer.json()) as { share_id: string };
  return share_id;
}

export interface UserShareRequest {
  record: FileRecord;
  email: string;
  expirySeconds: number;
  requirePasskey: boolean;
}

export async function createUserShare(request: UserShareRequest): Promise<{ share_id: string }> {
  const lookup = await apiFetch(USERS_LOOKUP, {
    method: 'POST',
    json: { email: request.email.trim() },
  });
  if (!lookup.ok) throw new Error(`lookup ${lookup.status}`);
  const found = (await lookup.json()) as {
    found?: boolean;
    user_id?: string;
    x25519_public_key?: string;
  };
  if (found.found === false) throw new Error(SHARE_TEXTS.noAccount);
  if (!found.x25519_public_key) throw new Error(SHARE_TEXTS.noPublicKey);
  await ensureX25519Keypair();
  const itemKey = await itemKeyOf(request.record);
  const wrapped = wrapKeyForRecipient(itemKey, found.x25519_public_key);
  itemKey.fill(0);
  const share_id = await postShare({
    mode: 'user',
    file_id: request.record.FileId,
    recipient_user_id: found.user_id,
    ...wrapped,
    expires_at: expiresAtFor(request.expirySeconds),
    require_passkey: request.requirePasskey,
  });
  return { share_id };
}

export interface PasswordShareRequest {
  record: FileRecord;
  password: string;
  expirySeconds: number;
}

export async function createPasswordShare(
  request: PasswordShareRequest,
): Promise<{ share_id: string; link: string }> {
  if (request.password.length < 8) throw new Error(SHARE_TEXTS.shortPassword);
  const itemKey = await itemKeyOf(request.record);
  const wrapped = await wrapKeyWithPassword(itemKey, request.password);
  itemKey.fill(0);
  const share_id = await postShare({
    mode: 'password',
    file_id: request.record.FileId,
    ...wrapped,
    expires_at: expiresAtFor(request.expirySeconds),
    // A link anyone with the password opens cannot be bound to one person's passkey.
    require_passkey: false,
  });
  return { share_id, link: shareLink(share_id) };
}
