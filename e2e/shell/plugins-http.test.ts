// The HTTP plugin inside the real client: fetches over the bridge to a loopback server.
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { inScopeOrigin, LoopbackServer, outOfScopeOrigin } from '../lib/loopback-server.ts';
import {
  openPluginClient,
  pageHelpers,
  pluginHome,
  type PluginHome,
} from '../lib/plugin-client.ts';
import { clientProcessOf, peakBytes, resetPeak, restingBytes } from '../lib/process-memory.ts';
import { newPageLoaded, pageLoadId } from '../lib/wait.ts';
import type { WebDriverSession } from '../lib/webdriver.ts';

describe('the HTTP plugin', () => {
  let server: LoopbackServer;
  let home: PluginHome;
  let client: WebDriverSession | undefined;

  beforeAll(async () => {
    server = await LoopbackServer.start();
    home = pluginHome();
  });
  afterAll(async () => {
    await client?.close();
    await server?.close();
    home?.remove();
  });

  test('sends a cookie the server set after a restart of the program', async () => {
    client = await openPluginClient(home);
    const set = await client.evaluate<{ status: number; headers: [string, string][] }>(
      `${pageHelpers} return await fetchText(args[0]);`,
      `${inScopeOrigin}/set-cookie`,
    );
    expect(set.status).toBe(200);
    expect(JSON.stringify(set.headers)).not.toContain('e2e-s3cret');
    await client.close();
    client = undefined;

    client = await openPluginClient(home);
    const echo = await client.evaluate<{ body: string }>(
      `${pageHelpers} return await fetchText(args[0]);`,
      `${inScopeOrigin}/echo-cookie`,
    );
    expect(echo.body.split('; ').sort()).toEqual(['qvn_kept=yes', 'qvn_session=e2e-s3cret']);
  });

  test('refuses a URL outside its scope and a redirect to a host outside it', async () => {
    client ??= await openPluginClient(home);
    const before = server.received.length;
    const answers = await client.evaluate<unknown[]>(
      `${pageHelpers}
      const refused = await call('plugin:http|fetch', config(args[0]));
      const rid = await invoke('plugin:http|fetch', config(args[1]));
      const redirected = await call('plugin:http|fetch_send', { rid });
      return [refused, redirected];`,
      `${outOfScopeOrigin}/anything`,
      `${inScopeOrigin}/redirect?to=${encodeURIComponent(`${outOfScopeOrigin}/elsewhere`)}`,
    );
    expect(answers).toEqual([
      ['error', `URL not allowed: ${outOfScopeOrigin}/anything is outside the allowed URLs`],
      [
        'error',
        `redirect from ${inScopeOrigin}/redirect?to=${encodeURIComponent(`${outOfScopeOrigin}/elsewhere`)} to ${outOfScopeOrigin}/elsewhere not allowed: outside the allowed URLs`,
      ],
    ]);
    // The page's own background requests (under /apiv2) may reach the server too; not counted.
    const ours = server.received.slice(before).filter((r) => !r.url.startsWith('/apiv2'));
    expect(ours.map((r) => r.url)).toEqual([
      `/redirect?to=${encodeURIComponent(`${outOfScopeOrigin}/elsewhere`)}`,
    ]);
  });

  test('cancelling a fetch before its answer closes the native request', async () => {
    client ??= await openPluginClient(home);
    const rid = await client.evaluate<number>(
      `${pageHelpers}
      const rid = await invoke('plugin:http|fetch', config(args[0]));
      window.__pendingSend = call('plugin:http|fetch_send', { rid });
      return rid;`,
      `${inScopeOrigin}/hang`,
    );
    const hanging = await server.nextHang();
    const outcome = await client.evaluate<unknown>(
      `${pageHelpers}
      await invoke('plugin:http|fetch_cancel', { rid: args[0] });
      return await window.__pendingSend;`,
      rid,
    );
    expect(outcome).toEqual(['error', 'Request cancelled']);
    await hanging.closed; // the server saw the connection close
  });

  test('a page reload frees the requests of the old page', async () => {
    client ??= await openPluginClient(home);
    const rid = await client.evaluate<number>(
      `${pageHelpers} return await invoke('plugin:http|fetch', config(args[0]));`,
      `${inScopeOrigin}/echo-cookie`,
    );
    const before = await pageLoadId(client);
    await client.execute<null>(`location.reload(); return null;`);
    await newPageLoaded(client, before);
    const after = await client.evaluate<unknown>(
      `${pageHelpers} return await call('plugin:http|fetch_send', { rid: args[0] });`,
      rid,
    );
    expect(after).toEqual(['error', `request id ${rid} is invalid`]);
  });

  test('answers whose bodies are never read hold no connection', async () => {
    client ??= await openPluginClient(home);
    const r = await client.evaluate<{ unread: number[]; status: number }>(
      `${pageHelpers}
      const unread = [];
      for (let i = 0; i < 6; i++) {
        const rid = await invoke('plugin:http|fetch', config(args[0], { method: 'PATCH' }));
        unread.push((await invoke('plugin:http|fetch_send', { rid })).status);
      }
      const last = await fetchText(args[0]);
      return { unread, status: last.status };`,
      `${inScopeOrigin}/echo-cookie`,
    );
    expect(r.unread).toEqual([200, 200, 200, 200, 200, 200]);
    expect(r.status).toBe(200);
  });

  test('a 204 answer has no body', async () => {
    client ??= await openPluginClient(home);
    const r = await client.evaluate<{ status: number; size: number; calls: number }>(
      `${pageHelpers} const r = await fetchBytes(args[0]);
      return { status: r.status, size: r.body.length, calls: r.calls };`,
      `${inScopeOrigin}/empty`,
    );
    expect(r).toEqual({ status: 204, size: 0, calls: 1 });
  });

  test('an answer that never ends fails past the bound, and the client lives with its memory bounded', async () => {
    client ??= await openPluginClient(home);
    const pid = clientProcessOf(home.dataHome);
    const resting = restingBytes(pid);
    resetPeak(pid);
    const outcome = await client.evaluate<unknown>(
      `${pageHelpers}
      try {
        await fetchBytes(args[0]);
        return 'ended';
      } catch (error) {
        return error;
      }`,
      `${inScopeOrigin}/endless`,
    );
    expect(outcome).toBe(
      `the answer of ${inScopeOrigin}/endless is larger than 67108864 bytes, the most an answer of the service may carry`,
    );
    await server.endlessClosed.at(-1); // the client closed the connection
    const peak = peakBytes(pid);
    console.log(
      `endless answer: ${(server.endlessWritten / 2 ** 20).toFixed(0)} MiB written before the client closed it; ` +
        `client resident ${(resting / 2 ** 20).toFixed(0)} MiB before, peak ${(peak / 2 ** 20).toFixed(0)} MiB during`,
    );
    // About the bound's worth passes through at most; never the body's.
    expect(peak - resting).toBeLessThan(256 * 2 ** 20);
    const next = await client.evaluate<{ status: number }>(
      `${pageHelpers} return await fetchText(args[0]);`,
      `${inScopeOrigin}/echo-cookie`,
    );
    expect(next.status).toBe(200);
  });

  test('a 10 MiB body arrives byte-exact', async () => {
    client ??= await openPluginClient(home);
    const r = await client.evaluate<{ size: number; sha256: string }>(
      `${pageHelpers} const r = await fetchBytes(args[0]);
      const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', r.body));
      return { size: r.body.length, sha256: Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join('') };`,
      `${inScopeOrigin}/big`,
    );
    expect(r).toEqual({ size: server.big.length, sha256: server.bigSha256 });
  });
});
