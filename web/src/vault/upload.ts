// The vault's one sealed upload of a ready blob: a fresh item key, the file and its name sealed
// under it, the key sealed under the `FEK`, then the init request, one PUT straight to the
// presigned storage URL and the complete request. The editors, the playlists and the assistant's
// studios save through it; the file manager's uploads of picked files, with their rows, parts and
// resume, are the transfers' own.
import { bufferToHex } from '../crypto/codecs';
import { requireFek } from '../crypto/keys';
import { encryptFile, encryptItemKey, encryptString, generateItemKey } from '../crypto/sealed';
import { VAULT_UPLOADS, vaultUploadCompleteUrl } from '../platform/api';
import { apiFetch, readJson } from '../platform/client';
import { errorText, presignedPut } from './put-object';
import { ROOT_ID } from './records';

export interface SingleUploadTexts {
  init: (status: number) => string;
  storage: (status: number) => string;
  network: string;
  complete: (status: number) => string;
  /** The document editor's storage failures are plain texts; every other caller's are errors. */
  plainStorageTexts?: boolean;
  /** Without a file_id the answer's pk names the new file (the document studio's saves). */
  idFromPk?: boolean;
}

/** One-request upload of a ready blob, whatever its size; answers the new file's id or null. */
export async function uploadSingleEncrypted(
  blob: Blob,
  plainName: string,
  targetFolderId: string,
  fileType: string,
  texts: SingleUploadTexts,
): Promise<string | null> {
  const fek = await requireFek();
  const itemKey = await generateItemKey();
  const sealed = await encryptFile(blob, itemKey);
  const fileNameCiphertext = await encryptString(plainName, itemKey);
  const wrapped = await encryptItemKey(fek, itemKey);
  const parent = targetFolderId === ROOT_ID ? '' : targetFolderId;
  const init = await apiFetch(VAULT_UPLOADS, {
    method: 'POST',
    json: { file_size: sealed.size, parent_folder_id: parent },
  });
  if (!init.ok) {
    await init.text().catch(() => '');
    throw new Error(texts.init(init.status));
  }
  const answer = (await readJson(init)) ?? {};
  const uploadId = String(answer.upload_id ?? '');
  try {
    await presignedPut(
      String(answer.presigned_url ?? ''),
      sealed,
      'application/octet-stream',
      {},
      {
        status: texts.storage,
        network: texts.network,
      },
    );
  } catch (text) {
    throw texts.plainStorageTexts ? text : new Error(errorText(text));
  }
  const complete = await apiFetch(vaultUploadCompleteUrl(uploadId), {
    method: 'POST',
    json: {
      upload_id: uploadId,
      temp_key: answer.temp_key,
      file_name_ciphertext: fileNameCiphertext,
      file_size: sealed.size,
      encrypted_file_key: bufferToHex(wrapped.sealed),
      encrypted_file_key_salt: bufferToHex(wrapped.iv),
      file_type: fileType,
      parent_folder_id: parent,
    },
  });
  if (!complete.ok) {
    await complete.text().catch(() => '');
    throw new Error(texts.complete(complete.status));
  }
  const done = await readJson(complete);
  if (typeof done?.file_id === 'string' && done.file_id) return done.file_id;
  const pk = done?.pk;
  return texts.idFromPk && (typeof pk === 'string' || typeof pk === 'number') && pk !== ''
    ? String(pk)
    : null;
}
