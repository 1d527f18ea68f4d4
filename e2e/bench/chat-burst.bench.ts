// A burst of gift wraps from strangers, as the chat page meets it when a relay holds a thousand of
// them for the account: the time from opening the chat until every one is handled (stored within
// the bounds on strangers, or stored at all), and how long the page went without answering
// meanwhile (the longest gap between the ticks of a 10 ms timer, and how many gaps passed 100 ms).
// Both engines: Chromium, then the real shell. Prints its figures; run: npm run bench.
import { afterAll, test } from 'vitest';
import WebSocket from 'ws';
import { nip19 } from 'nostr-tools';
import * as nip44 from 'nostr-tools/nip44';
import { finalizeEvent, generateSecretKey, getEventHash, getPublicKey } from 'nostr-tools/pure';
import type { Event } from 'nostr-tools/pure';
import { openBrowser, serveDist, webDist } from '../lib/browser.ts';
import { killClientsOf, openClient, tempDataHome } from '../lib/client.ts';
import { answerConsentBanner, signUpThroughPage } from '../lib/file-flows.ts';
import {
  chromiumDriver,
  routeTo,
  shellDriver,
  waitFor,
  type PageDriver,
} from '../lib/page-driver.ts';
import { startLocalService, type LocalService } from '../lib/service.ts';
import { until } from '../lib/wait.ts';

const WRAPS = 1000;
const RELAY = 'ws://127.0.0.1:47803';
const T = Math.floor(Date.now() / 1000) - 2 * WRAPS;

/** One stranger's gift wrap to `to`, sent at T + `index`. */
function strangerWrap(to: string, index: number): Event {
  const from = generateSecretKey();
  const at = T + index;
  const message = {
    kind: 14,
    pubkey: getPublicKey(from),
    created_at: at,
    tags: [['p', to]],
    content: `hello ${index}`,
  };
  const key = nip44.getConversationKey(from, to);
  const seal = finalizeEvent(
    {
      kind: 13,
      created_at: at,
      tags: [],
      content: nip44.encrypt(JSON.stringify({ ...message, id: getEventHash(message) }), key),
    },
    from,
  );
  return finalizeEvent(
    {
      kind: 1059,
      created_at: at,
      tags: [['p', to]],
      content: nip44.encrypt(JSON.stringify(seal), key),
    },
    from,
  );
}

/** Publishes every wrap to the relay and waits for each OK. */
async function publish(wraps: Event[]): Promise<void> {
  const socket = new WebSocket(RELAY);
  await new Promise((resolve, reject) => socket.once('open', resolve).once('error', reject));
  const waiting = new Set(wraps.map((w) => w.id));
  const done = new Promise<void>((resolve) =>
    socket.on('message', (data) => {
      const [type, id] = JSON.parse(data.toString()) as [string, string];
      if (type === 'OK') waiting.delete(id);
      if (waiting.size === 0) resolve();
    }),
  );
  for (const wrap of wraps) socket.send(JSON.stringify(['EVENT', wrap]));
  await done;
  socket.close();
}

/** The count and oldest time of the stored messages, read from the page's own database. */
const stored = (driver: PageDriver) =>
  driver.evaluate<{ count: number; oldest: number | null }>(`
    const name = (await indexedDB.databases()).map((d) => d.name).find((n) => n.startsWith('ChatApp_'));
    if (!name) return { count: 0, oldest: null };
    const db = await new Promise((ok, fail) => { const r = indexedDB.open(name); r.onsuccess = () => ok(r.result); r.onerror = () => fail(r.error); });
    const store = db.transaction('messages').objectStore('messages');
    const count = await new Promise((ok) => { const r = store.count(); r.onsuccess = () => ok(r.result); });
    const oldest = await new Promise((ok) => { const r = store.index('created_at').openKeyCursor(); r.onsuccess = () => ok(r.result ? r.result.key : null); });
    db.close();
    return { count, oldest };`);

const lines: string[] = [];
afterAll(() =>
  console.log(`\nchat: a burst of ${WRAPS} wraps from strangers\n${lines.join('\n')}\n`),
);

async function burst(engine: string, service: LocalService, driver: PageDriver): Promise<void> {
  const email = `burst-${engine}-${Date.now().toString(36)}@example.test`;
  await signUpThroughPage(driver, email, 'Tr0ub4dor&3-burst', () =>
    service.control.lastCode(email),
  );
  await answerConsentBanner(driver);
  const npub = String((await service.control.storedAccount(email)).npub);
  const decoded = nip19.decode(npub);
  if (decoded.type !== 'npub') throw new Error(`the account's npub ${npub} is no npub`);
  const wraps = Array.from({ length: WRAPS }, (_, i) => strangerWrap(decoded.data, i));
  await publish(wraps);

  // The timer that measures the page's answering runs from before the chat opens; the same
  // timer over 5 s of the idle dashboard is the reference: the machine's own share.
  const startGaps = `
    window.__gaps = { last: performance.now(), max: 0, over100: 0 };
    window.__gapTimer = setInterval(() => {
      const now = performance.now(), gap = now - window.__gaps.last;
      window.__gaps.last = now;
      if (gap > window.__gaps.max) window.__gaps.max = gap;
      if (gap > 100) window.__gaps.over100++;
    }, 10);`;
  const readGaps = `clearInterval(window.__gapTimer); return window.__gaps;`;
  await driver.evaluate(startGaps);
  await new Promise((r) => setTimeout(r, 5000));
  const idle = await driver.evaluate<{ max: number; over100: number }>(readGaps);
  await driver.evaluate(startGaps);
  const started = Date.now();
  await routeTo(driver, '/chat');
  await waitFor(driver, '[data-page="chat"][data-chat-state="ready"]', 120_000);
  // Handled: every wrap stored, or (within the bounds) the oldest kept is the one the bounds say.
  const end = await until(
    'every wrap handled',
    async () => {
      const now = await stored(driver);
      const bounded = now.count === 500 && now.oldest === T + WRAPS - 500;
      return bounded || now.count === WRAPS ? now : { pending: JSON.stringify(now) };
    },
    { ms: 600_000 },
  );
  const seconds = (Date.now() - started) / 1000;
  const gaps = await driver.evaluate<{ max: number; over100: number }>(readGaps);
  lines.push(
    `${engine}: handled in ${seconds.toFixed(1)} s (${end.count} messages kept); page without answer at most ${gaps.max.toFixed(0)} ms, ${gaps.over100} gaps over 100 ms (idle dashboard, 5 s: at most ${idle.max.toFixed(0)} ms, ${idle.over100} over 100 ms)`,
  );
}

test('Chromium', async () => {
  const server = await serveDist(webDist());
  const service = await startLocalService({ pageOrigins: [server.origin] });
  const browser = await openBrowser();
  try {
    await burst('Chromium', service, chromiumDriver(browser.page, server.origin));
  } finally {
    await browser.close();
    await service.stop();
    await server.close();
  }
}, 900_000);

test('shell', async () => {
  const service = await startLocalService();
  const home = tempDataHome();
  const session = await openClient(home.path);
  try {
    await session.setScriptTimeout(120_000);
    await burst('shell', service, shellDriver(session));
  } finally {
    await session.close();
    killClientsOf(home.path);
    home.remove();
    await service.stop();
  }
}, 900_000);
