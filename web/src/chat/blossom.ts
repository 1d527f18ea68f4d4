// Attachments to the chat's blob servers (the Blossom protocol): the preflight with the blob's
// hash, size and type, then the upload, with a signed kind-24242 authorisation event when the
// server asks for one. The requests are the web view's own (XMLHttpRequest), so inside the shell
// they stay under the content security policy, which admits the profile's blob servers.
//
// Servers differ in what they implement: the preflight is optional (a server without it answers
// 404, 405 or 501, and the upload goes ahead), some ask for authorisation only when the upload
// itself arrives (a 401 to the PUT is answered once more with the signed event), and a stored
// blob is answered with 200 or 201. A refusal carries its reason in X-Reason, which is what the
// user is shown: a desktop user has no console to look at.
import { finalizeEvent } from 'nostr-tools/pure';
import { bufferToBase64, bufferToHex } from '../crypto/codecs';

const AUTH_LIFETIME_S = 3600;

/** Preflight answers of a server that does not implement the preflight. */
const PREFLIGHT_UNSUPPORTED = new Set([404, 405, 501]);

/** The most of one server's reason that is shown: it comes from the server, and toasts are small. */
const REASON_MAX = 200;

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

/**
 * What the preflight's status means for the upload: "plain" goes ahead without authorisation,
 * "authorised" with it; "refused" ends the try of this server.
 */
export function afterPreflight(status: number): 'plain' | 'authorised' | 'refused' {
  if (status === 401) return 'authorised';
  if (status >= 200 && status < 300) return 'plain';
  if (PREFLIGHT_UNSUPPORTED.has(status)) return 'plain';
  return 'refused';
}

/** A server's refusal, with its reason as the server gave it. */
export class BlobServerRefusal extends Error {
  constructor(
    readonly status: number,
    reason: string | null,
    what: string,
  ) {
    const given = reason?.trim() ?? '';
    super(
      given.length > REASON_MAX
        ? `${given.slice(0, REASON_MAX)}…`
        : given || `${what} answered ${status}`,
    );
    this.name = 'BlobServerRefusal';
  }
}

interface Answer {
  status: number;
  reason: string | null;
  text: string;
}

function request(
  method: 'HEAD' | 'PUT',
  url: string,
  headers: Record<string, string>,
  body?: Blob,
): Promise<Answer> {
  return new Promise((resolve, reject) => {
    const xhr = new XMLHttpRequest();
    xhr.open(method, url, true);
    for (const [name, value] of Object.entries(headers)) xhr.setRequestHeader(name, value);
    xhr.onload = () =>
      resolve({
        status: xhr.status,
        reason: xhr.getResponseHeader('X-Reason'),
        text: method === 'HEAD' ? '' : xhr.responseText,
      });
    xhr.onerror = () => reject(new Error('the server could not be reached'));
    xhr.send(body ?? null);
  });
}

async function uploadTo(
  server: string,
  blob: Blob,
  sha256: string,
  secret: Uint8Array,
): Promise<string> {
  const type = blob.type || 'application/octet-stream';
  const preflight = await request('HEAD', `${server}/upload`, {
    'X-SHA-256': sha256,
    'X-Content-Length': String(blob.size),
    'X-Content-Type': type,
  });
  const next = afterPreflight(preflight.status);
  if (next === 'refused')
    throw new BlobServerRefusal(preflight.status, preflight.reason, 'the preflight');
  const put = (authorised: boolean) =>
    request(
      'PUT',
      `${server}/upload`,
      {
        'Content-Type': type,
        ...(authorised ? { Authorization: uploadAuthorization(sha256, secret) } : {}),
      },
      blob,
    );
  let answer = await put(next === 'authorised');
  if (answer.status === 401 && next !== 'authorised') answer = await put(true);
  if (answer.status !== 200 && answer.status !== 201)
    throw new BlobServerRefusal(answer.status, answer.reason, 'the upload');
  let url: unknown;
  try {
    url = (JSON.parse(answer.text) as { url?: unknown }).url;
  } catch {
    url = undefined;
  }
  if (typeof url !== 'string' || !/^https?:\/\//.test(url))
    throw new Error('the answer carries no url');
  return url;
}

const hostOf = (server: string) => {
  try {
    return new URL(server).host;
  } catch {
    return server;
  }
};

/**
 * The URL of the first server that takes the blob, or null after `tell` got why every server
 * failed ("host: reason" for each, joined by "; ").
 */
export async function uploadToBlossom(
  blob: Blob,
  secret: Uint8Array,
  servers: readonly string[],
  tell: (reasons: string) => void,
): Promise<string | null> {
  const reasons: string[] = [];
  try {
    const sha256 = bufferToHex(await crypto.subtle.digest('SHA-256', await blob.arrayBuffer()));
    for (const server of servers) {
      try {
        return await uploadTo(server, blob, sha256, secret);
      } catch (error) {
        console.warn('Failed to upload to ' + server + ':', error);
        reasons.push(
          `${hostOf(server)}: ${error instanceof Error ? error.message : String(error)}`,
        );
      }
    }
    throw new Error('All Blossom servers failed to upload.');
  } catch (error) {
    console.error('Blossom Upload Error:', error);
    tell(
      reasons.length > 0
        ? reasons.join('; ')
        : error instanceof Error
          ? error.message
          : String(error),
    );
    return null;
  }
}
