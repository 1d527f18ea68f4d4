// Sharing end to end with two accounts: A in the real shell shares a file to B, who opens it in
// Chromium from "Shared with me" and saves it byte for byte; A makes password links, whose link
// (on the service's web origin, which the stand-in serves) opens signed out in another Chromium:
// a wrong password is refused, the right one saves the file; inside the shell the public page
// opens it too. Revoked and expired links say so. The stand-in's database holds no name, no
// item key and no password in the clear.
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { openBrowser, webDist, type BrowserSession } from '../lib/browser.ts';
import { itemMenu } from '../lib/download-flows.ts';
import { answerConsentBanner, signUpThroughPage } from '../lib/file-flows.ts';
import { shellFixture } from '../lib/fixture.ts';
import { chromiumDriver, fill, textOf, waitFor, type PageDriver } from '../lib/page-driver.ts';
import {
  holdsPlaintext,
  pageFek,
  sha256,
  storeSealedFile,
  unwrapItemKey,
} from '../lib/sealed-files.ts';
import { profile, serviceUrls } from '../lib/service.ts';
import { until } from '../lib/wait.ts';

const record = (name: string) => `#user-file-list [data-record-name="${name}"]`;

/** A password link made through A's share dialog; answers the link shown. */
async function passwordLink(driver: PageDriver, name: string, password: string): Promise<string> {
  await itemMenu(driver, name, 'Create share link');
  await waitFor(driver, '#share-dialog[open] [data-share-mode="password"]');
  await driver.click('#share-dialog[open] [data-share-mode="password"]');
  await fill(driver, '#share-password', password);
  await driver.click('#share-create');
  await waitFor(driver, '#share-link', 120_000);
  const link = await driver.evaluate<string>(`return document.getElementById('share-link').value;`);
  await driver.click('#share-done');
  await until('the share dialog to close', () =>
    driver.evaluate<boolean>(`return !document.querySelector('#share-dialog[open]');`),
  );
  return link;
}

const GONE = 'This share is no longer available (expired or revoked by the sender).';

describe('sharing between two accounts', () => {
  // The stand-in serves the web build on its web origin: the page a share link opens.
  const fx = shellFixture({ plugins: true, service: { onDisk: true, webDist: webDist() } });
  const { driver: shell, home, dbPath } = fx;
  const stamp = Date.now().toString(36);
  const alice = { email: `share-a-${stamp}@example.test`, password: 'Tr0ub4dor&3-sharer' };
  const bob = { email: `share-b-${stamp}@example.test`, password: 'Tr0ub4dor&3-receiver' };
  const linkPassword = 'lantern-harbour-42';
  const files = {
    toBob: { name: 'for-bob.bin', plain: Buffer.alloc(180_000, 'shared with bob ') },
    byLink: { name: 'by-link.bin', plain: Buffer.alloc(120_000, 'opened by a link ') },
  };
  const fileIds: Record<string, string> = {};
  let receiver: BrowserSession;
  let visitor: BrowserSession;
  let b: PageDriver;
  let firstLink = '';

  const output = join(import.meta.dirname, '../output');

  beforeAll(async () => {
    mkdirSync(output, { recursive: true });
    [receiver, visitor] = await Promise.all([openBrowser(), openBrowser()]);
    b = chromiumDriver(receiver.page, profile.webOrigin);
  });
  afterAll(async () => {
    await Promise.all([receiver?.close(), visitor?.close()]);
  });

  test('A signs up in the shell with two files, B in Chromium', async () => {
    const code = (email: string) => () => fx.service.control.lastCode(email);
    await Promise.all([
      signUpThroughPage(shell, alice.email, alice.password, code(alice.email)),
      signUpThroughPage(b, bob.email, bob.password, code(bob.email)),
    ]);
    const fek = await pageFek(shell);
    for (const [key, file] of Object.entries(files))
      fileIds[key] = await storeSealedFile(shell, fek, file.name, file.plain);
    await shell.load('/dashboard');
    await waitFor(shell, record(files.byLink.name), 30_000);
    await answerConsentBanner(shell);
  }, 300_000);

  test('A shares a file to B, who opens it in "Shared with me" and saves it byte for byte', async () => {
    await itemMenu(shell, files.toBob.name, 'Create share link');
    expect(await textOf(shell, '#share-dialog[open] h3')).toBe(`Share ${files.toBob.name}`);
    // It opens on "With a user", and its long passkey hint wraps inside the dialog.
    expect(
      await shell.evaluate<string | null>(
        `return document.querySelector('#share-dialog [role="tab"][aria-selected="true"]').dataset.shareMode;`,
      ),
    ).toBe('user');
    const box = await shell.evaluate<{
      scroll: number;
      client: number;
      label: number;
      inner: number;
    }>(
      `const box = document.querySelector('#share-dialog[open] .modal-box');
       const label = document.querySelector('[data-share-passkey]').getBoundingClientRect();
       const inner = box.getBoundingClientRect();
       return { scroll: box.scrollWidth, client: box.clientWidth, label: label.right, inner: inner.right };`,
    );
    expect(box.scroll).toBeLessThanOrEqual(box.client);
    expect(box.label).toBeLessThanOrEqual(box.inner);
    writeFileSync(join(output, 'share-dialog-shell.png'), await fx.session.screenshot());
    await fill(shell, '#share-email', `  ${bob.email} `);
    await shell.click('#share-create');
    expect(await textOf(shell, '[data-share-result]')).toContain(
      'The recipient will see this file in their "Shared with me" view',
    );
    await shell.click('#share-done');

    await b.load('/shared-with-me');
    await waitFor(b, `[data-share-id] [data-open]`, 60_000);
    expect(await textOf(b, '[data-share-id] .font-mono')).toBe(fileIds.toBob);
    const download = receiver.page.waitForEvent('download', { timeout: 120_000 });
    await b.click('[data-share-id] [data-open]');
    const saved = await download;
    expect(saved.suggestedFilename()).toBe(files.toBob.name);
    expect(sha256(readFileSync((await saved.path())!))).toBe(sha256(files.toBob.plain));
    expect(await textOf(b, '[data-row-status]')).toBe('Saved ✓');
  });

  test('a password link opens signed out in Chromium: a wrong password is refused, the right one saves the file', async () => {
    firstLink = await passwordLink(shell, files.byLink.name, linkPassword);
    expect(firstLink).toMatch(new RegExp(`^${profile.webOrigin}/s/[0-9a-f-]+$`));
    const page = chromiumDriver(visitor.page, profile.webOrigin);
    await visitor.page.goto(firstLink);
    await fill(page, '#share-landing-password', 'lantern-harbour-43');
    await page.click('#share-landing-decrypt');
    expect(await textOf(page, '[data-share-error]')).toBe(
      'Wrong password. Check the password the sender gave you and try again.',
    );

    await fill(page, '#share-landing-password', linkPassword);
    const download = visitor.page.waitForEvent('download', { timeout: 120_000 });
    await page.click('#share-landing-decrypt');
    const saved = await download;
    expect(saved.suggestedFilename()).toBe(files.byLink.name);
    expect(sha256(readFileSync((await saved.path())!))).toBe(sha256(files.byLink.plain));
    await waitFor(page, '[data-share-done]');
    expect(await textOf(page, '[data-share-status]')).toBe('Saved.');
    // Once unlocked, the page names the file it offered and its size.
    expect(await textOf(page, '[data-share-file-name]')).toBe(files.byLink.name);
    expect(await textOf(page, '[data-share-file-size]')).toBe('117.19 KB');
  });

  test('inside the shell the public page opens the same link and saves through the save dialog', async () => {
    const path = join(home.downloads, files.byLink.name);
    home.addAnswers(path);
    await shell.load(new URL(firstLink).pathname);
    await fill(shell, '#share-landing-password', linkPassword);
    await shell.click('#share-landing-decrypt');
    await waitFor(shell, '[data-share-done]', 120_000);
    expect(sha256(readFileSync(path))).toBe(sha256(files.byLink.plain));
  });

  test('A revokes the link in "My shares"; its page then says so', async () => {
    const shareId = firstLink.slice(firstLink.lastIndexOf('/') + 1);
    await shell.load('/my-shares');
    const row = `[data-share-id="${shareId}"]`;
    await waitFor(shell, `${row} [data-revoke]`, 60_000);
    expect(await textOf(shell, row)).toContain('Public link · Expires ');
    await shell.click(`${row} [data-revoke]`);
    await until('the revoked row to go', () =>
      shell.evaluate<boolean>(`return !document.querySelector(args[0]);`, row),
    );
    await visitor.page.goto(firstLink);
    const page = chromiumDriver(visitor.page, profile.webOrigin);
    expect(await textOf(page, '[data-share-error]')).toBe(GONE);
    expect(
      await page.evaluate<boolean>(`return !document.getElementById('share-landing-password');`),
    ).toBe(true);
  });

  test('an expired link says so', async () => {
    // Made straight through the API from A's page: the page never gets as far as its key.
    const shareId = await shell.evaluate<string>(
      `const salt = btoa(String.fromCharCode(...crypto.getRandomValues(new Uint8Array(16))));
       const wrapped = btoa(String.fromCharCode(...crypto.getRandomValues(new Uint8Array(72))));
       const res = await fetch(args[0] + '/shares', { method: 'POST', credentials: 'include',
         headers: { 'Content-Type': 'application/json', 'X-Client-Version': '0.5.0' },
         body: JSON.stringify({ mode: 'password', file_id: args[1], salt, wrapped_key: wrapped, require_passkey: false,
           kdf_params: { alg: 'argon2id', mem_kib: 65536, time: 3, par: 4 }, expires_at: Math.floor(Date.now() / 1000) + 604800 }) });
       return (await res.json()).share_id;`,
      serviceUrls.apiBase,
      fileIds.byLink,
    );
    await fx.service.control.expireShare(shareId);
    await visitor.page.goto(`${profile.webOrigin}/s/${shareId}`);
    expect(
      await textOf(chromiumDriver(visitor.page, profile.webOrigin), '[data-share-error]'),
    ).toBe(GONE);
  });

  test("the stand-in's database holds no plaintext name, item key or password", async () => {
    const fek = await pageFek(shell);
    const itemKeys = (await fx.service.control.items(alice.email)).map((i) =>
      unwrapItemKey(fek, i.encrypted_file_key, i.encrypted_file_key_salt),
    );
    await fx.service.stop();
    const stored = Buffer.concat(
      [dbPath, `${dbPath}-wal`].filter((p) => existsSync(p)).map((p) => readFileSync(p)),
    );
    const secrets: Buffer[] = [
      linkPassword,
      alice.password,
      bob.password,
      ...Object.values(files).map((f) => f.name),
    ].map((t) => Buffer.from(t));
    for (const key of itemKeys)
      secrets.push(key, Buffer.from(key.toString('hex')), Buffer.from(key.toString('base64')));
    expect(itemKeys).toHaveLength(2);
    for (const secret of secrets)
      expect(stored.includes(secret), secret.toString('hex')).toBe(false);
    for (const file of Object.values(files)) expect(holdsPlaintext(stored, file.plain)).toBe(false);
  });
});
