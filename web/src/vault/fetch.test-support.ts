// Stand-ins of the service and the storage for the tests of the vault's fetch.
import { vi } from 'vitest';

export const json = (status: number, body: unknown) =>
  new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } });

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
