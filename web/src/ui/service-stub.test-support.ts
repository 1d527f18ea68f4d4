// For the unit tests that mount a screen against a stubbed service: every request is answered by
// its path below /apiv2/ and its JSON body, and after each test the screen is unmounted and the
// page, the storages and the stubs are as they were.
import { afterEach, beforeEach, vi } from 'vitest';

export function json(status: number, body: unknown): Response {
  return new Response(JSON.stringify(body), {
    status,
    headers: { 'Content-Type': 'application/json' },
  });
}

export type ServiceReply = (path: string, body: Record<string, unknown>) => Response;

/**
 * Installs the stub before each test (console errors silenced, as the screens report failures
 * there) and the clean-up after it; `mounted` takes the dispose of what a test mounts.
 */
export function stubServiceEachTest(reply: ServiceReply): { mounted(dispose: () => void): void } {
  let dispose = () => {};
  beforeEach(() => {
    vi.stubGlobal('fetch', async (input: RequestInfo | URL, init?: RequestInit) => {
      const path = String(input).replace(/^.*\/apiv2\//, '');
      const body = JSON.parse(String(init?.body ?? '{}')) as Record<string, unknown>;
      return reply(path, body);
    });
    vi.spyOn(console, 'error').mockImplementation(() => {});
  });
  afterEach(() => {
    dispose();
    dispose = () => {};
    document.body.replaceChildren();
    localStorage.clear();
    sessionStorage.clear();
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
  });
  return {
    mounted(next) {
      dispose = next;
    },
  };
}
