// Attachments to the chat's blob servers (the Blossom protocol): the preflight with the blob's
// hash, size and type, then the upload, with a signed kind-24242 authorisation event when the
// server asks for one. The requests are the web view's own (XMLHttpRequest), so inside the shell
// they stay under the content security policy, which admits the profile's blob servers.
import { finalizeEvent } from 'nostr-tools/pure';
import { bufferToBase64, bufferToHex } from '../crypto/codecs';
import { presignedPut } from '../vault/put-object';

const AUTH_LIFETIME_S = 3600;

/** The Authorization header value of an upload of the blob `sha256`. */
export function uploadAuthorization(
  sha256: string,
  secret: Uint8Array,
  now = Math.floor(Date.now() / 1000),
): string {
  const event = finalizeEvent(
    {
      kind: 24242,
      created_at: now,
      content: 'Upload Blob',
      tags: [
        ['t', 'upload'],
        ['expiration', String(now + AUTH_LIFETIME_S)],
        ['x', sha256],
      ],
    },
    secret,
  );
  return `Nostr ${bufferToBase64(new TextEncoder().encode(JSON.stringify(event)))}`;
}

function preflight(server: string, headers: Record<string, string>): Promise<number> {
  return new Promise((resolve, reject) => {
    const xhr = new XMLHttpRequest();
    xhr.open('HEAD', `${server}/upload`, true);
    for (const [name, value] of Object.entries(headers)) xhr.setRequestHeader(name, value);
    xhr.onload = () => resolve(xhr.status);
    xhr.onerror = () => reject(new Error('network error'));
    xhr.send();
  });
}

async function uploadTo(
  server: string,
  blob: Blob,
  sha256: string,
  secret: Uint8Array,
): Promise<string> {
  const type = blob.type || 'application/octet-stream';
  const announced = {
    'X-SHA-256': sha256,
    'X-Content-Length': String(blob.size),
    'X-Content-Type': type,
  };
  const status = await preflight(server, announced);
  if (status !== 200 && status !== 401) throw new Error(`preflight answered ${status}`);
  const headers: Record<string, string> =
    status === 401 ? { Authorization: uploadAuthorization(sha256, secret) } : {};
  const xhr = await presignedPut(
    `${server}/upload`,
    blob,
    type,
    { headers },
    {
      status: (code) => `upload answered ${code}`,
      network: 'network error',
    },
  );
  const answer = JSON.parse(xhr.responseText) as { url?: unknown };
  if (typeof answer.url !== 'string' || !/^https?:\/\//.test(answer.url))
    throw new Error('the answer carries no url');
  return answer.url;
}

/** The URL of the first server that takes the blob, or null after telling the user. */
export async function uploadToBlossom(
  blob: Blob,
  secret: Uint8Array,
  servers: readonly string[],
): Promise<string | null> {
  try {
    const sha256 = bufferToHex(await crypto.subtle.digest('SHA-256', await blob.arrayBuffer()));
    for (const server of servers) {
      try {
        return await uploadTo(server, blob, sha256, secret);
      } catch (error) {
        console.warn('Failed to upload to ' + server + ':', error);
      }
    }
    throw new Error('All Blossom servers failed to upload.');
  } catch (error) {
    console.error('Blossom Upload Error:', error);
    alert('Upload failed. Check console for details.');
    return null;
  }
}
