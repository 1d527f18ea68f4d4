// Stand-ins of the service and the storage for the tests of the vault's fetch, and a file sealed
// as the vault stores it.
import { vi } from 'vitest';
import {
  bufferToHex,
  encryptFile,
  encryptItemKey,
  encryptString,
  generateItemKey,
} from '../crypto/crypto';
import { saveFek } from '../crypto/key-vault';
import { json } from '../ui/service-stub.test-support';

/** A fetch whose storage answers the case chooses; the API answers `body` unless `api` is given. */
export function fakeFetch(
  storage: () => Response,
  body: () => unknown,
  api: () => Response = () => json(200, body()),
) {
  return vi.fn(async (input: RequestInfo | URL) =>
    String(input).startsWith('http://bucket.test/') ? storage() : api(),
  );
}

/**
 * Seals `plain` named `name` under a new item key, wrapped by a new `FEK` kept for `email`: the
 * service's download answer pointing at `url`, and the bytes the storage holds.
 */
export async function sealedDownload(email: string, url: string, name: string, plain: BlobPart) {
  const fek = await crypto.subtle.generateKey({ name: 'AES-GCM', length: 256 }, true, [
    'encrypt',
    'decrypt',
  ]);
  await saveFek(fek, email);
  const itemKey = await generateItemKey();
  const { sealed, iv } = await encryptItemKey(fek, itemKey);
  const downloadBody: Record<string, string> = {
    url,
    encrypted_file_key: bufferToHex(sealed),
    encrypted_file_key_salt: bufferToHex(iv),
    file_name_ciphertext: await encryptString(name, itemKey),
  };
  const stored = await (await encryptFile(new Blob([plain]), itemKey)).arrayBuffer();
  return { downloadBody, stored };
}
