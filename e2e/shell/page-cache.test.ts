// Leaving a page in the middle of an IndexedDB transaction must not block the next page's
// databases: the shell keeps no page in a back-forward cache, where its transaction would wait.
import { expect, test } from 'vitest';
import { shellFixture } from '../lib/fixture.ts';

const fx = shellFixture({ service: false, scriptTimeoutMs: null });

const openStore = `
  const db = await new Promise((resolve, reject) => {
    const request = indexedDB.open('page-cache-check', 1);
    request.onupgradeneeded = () => request.result.createObjectStore('s');
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });`;

test('a transaction in flight on the page left behind does not hold the next page', async () => {
  await fx.session.navigate('quorvane://localhost/terms');
  // A read-write transaction that keeps itself alive with one request after another.
  await fx.session.evaluate(`${openStore}
    const tx = db.transaction('s', 'readwrite');
    const store = tx.objectStore('s');
    let n = 0;
    const again = () => { store.put(n++, 'k').onsuccess = again; };
    again();`);
  await fx.session.navigate('quorvane://localhost/privacy');
  const outcome = await fx.session.evaluate<string>(`${openStore}
    return await Promise.race([
      new Promise((resolve) => { db.transaction('s', 'readwrite').objectStore('s').put('next', 'k').onsuccess = () => resolve('written'); }),
      // Only a bound for a write that never comes (a loaded machine still writes in far less).
      new Promise((resolve) => setTimeout(() => resolve('blocked'), 20000)),
    ]);`);
  expect(outcome).toBe('written');
});
