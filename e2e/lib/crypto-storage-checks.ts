// The key vault and the encrypted local database on a real engine's IndexedDB, written once for
// both engines: what the page stores survives a reload of the page, rows are sealed at rest, and
// opening the database with another key empties it. The modules are the build's own entries,
// imported by URL.
import { expect, test } from 'vitest';
import { chunkExporting, webDist } from './browser.ts';
import type { PageDriver } from './page-driver.ts';

const OWNER = 'e2e.owner@example.com';
const IDENTITY = 'f'.repeat(64);
const OWN = 'a'.repeat(64);
const PEER = 'b'.repeat(64);

export interface StorageContext {
  driver: () => PageDriver;
  /** A new page life over the same stored data. */
  reload: () => Promise<void>;
}

export function cryptoStorageChecks(ctx: StorageContext): void {
  test('the key vault serves its three values after a reload, stored with their account', async () => {
    const keyVault = chunkExporting(webDist(), 'key-vault', 'saveFek');
    const saved = await ctx.driver().evaluate<{ raw: string; memoryOnly: boolean }>(
      `
    const vault = await import(args[0]);
    const fek = await crypto.subtle.generateKey({ name: 'AES-GCM', length: 256 }, true, ['encrypt', 'decrypt']);
    await vault.saveFek(fek, args[1]);
    await vault.saveNsec('sealed-nsec-text', args[1]);
    await vault.saveDexieCacheKey(new Uint8Array(32).fill(9), args[1]);
    const raw = [...new Uint8Array(await crypto.subtle.exportKey('raw', fek))].join(',');
    return { raw, memoryOnly: vault.isKeyVaultMemoryOnly() };
  `,
      keyVault,
      OWNER,
    );
    expect(saved.memoryOnly).toBe(false);

    await ctx.reload();
    const loaded = await ctx.driver().evaluate<Record<string, unknown>>(
      `
    const vault = await import(args[0]);
    const fek = await vault.loadFek();
    const sample = new TextEncoder().encode('probe');
    const iv = new Uint8Array(12);
    const sealed = await crypto.subtle.encrypt({ name: 'AES-GCM', iv }, fek, sample);
    return {
      isKey: fek instanceof CryptoKey,
      algorithm: fek.algorithm.name + '/' + fek.algorithm.length,
      extractable: fek.extractable,
      raw: [...new Uint8Array(await crypto.subtle.exportKey('raw', fek))].join(','),
      opens: new TextDecoder().decode(await crypto.subtle.decrypt({ name: 'AES-GCM', iv }, fek, sealed)),
      nsec: await vault.loadNsec(),
      cacheKey: [...(await vault.loadDexieCacheKey())].join(','),
      owner: await (async () => {
        const db = new vault.KeyVault();
        try {
          return (await db.fek.get(1))?.owner;
        } finally {
          db.close();
        }
      })(),
    };
  `,
      keyVault,
    );
    expect(loaded).toEqual({
      isKey: true,
      algorithm: 'AES-GCM/256',
      extractable: true,
      raw: saved.raw,
      opens: 'probe',
      nsec: 'sealed-nsec-text',
      cacheKey: new Array(32).fill(9).join(','),
      owner: OWNER,
    });

    await ctx.driver().evaluate(`await (await import(args[0])).clearKeyVault();`, keyVault);
    await ctx.reload();
    expect(
      await ctx
        .driver()
        .evaluate(
          `const v = await import(args[0]); return [await v.loadFek(), await v.loadNsec(), await v.loadDexieCacheKey()];`,
          keyVault,
        ),
    ).toEqual([null, null, null]);
  });

  test('ChatAppDb keeps sealed rows across a reload and empties every table on a key change', async () => {
    const chatDb = chunkExporting(webDist(), 'chat-db', 'openChatDb');
    const key = Array.from({ length: 32 }, (_, i) => i + 1);
    const written = await ctx
      .driver()
      .evaluate<{ name: string; rawKeys: string[]; sealedIsBytes: boolean; leaks: boolean }>(
        `
    const [url, identity, key, own, peer] = args;
    const m = await import(url);
    const db = await m.openChatDb(identity, Uint8Array.from(key));
    await m.storeChatMessage({ id: 'm1', sender: peer, target: own, content: 'meet at the old mill', created_at: 100 }, own);
    await m.cacheFolderFiles('/', [{ FileId: 'f1', Filename: 'tax return.pdf', IsFolder: false }], 'cursor-2');
    await db.interruptedUploads.put({ finalFileId: 'u1', lastUpdatedAt: 5, completedParts: [{ partNumber: 1, etag: '"e1"' }], state: 'paused' });
    const raw = await new Promise((resolve, reject) => {
      const open = indexedDB.open(db.name);
      open.onerror = () => reject(open.error);
      open.onsuccess = () => {
        const get = open.result.transaction('messages').objectStore('messages').get('m1');
        get.onsuccess = () => { resolve(get.result); open.result.close(); };
        get.onerror = () => reject(get.error);
      };
    });
    const sealed = raw.__encryptedData;
    return {
      name: db.name,
      rawKeys: Object.keys(raw).sort(),
      sealedIsBytes: sealed instanceof Uint8Array,
      leaks: new TextDecoder('latin1').decode(sealed).includes('old mill'),
    };
  `,
        chatDb,
        IDENTITY,
        key,
        OWN,
        PEER,
      );
    expect(written).toEqual({
      name: expect.stringMatching(/^ChatApp_[0-9a-f]{16}$/),
      rawKeys: ['__encryptedData', 'conversationId', 'created_at', 'id'],
      sealedIsBytes: true,
      leaks: false,
    });

    await ctx.reload();
    const counts = `Promise.all([db.contacts, db.messages, db.folderCache, db.interruptedUploads].map((t) => t.count()))`;
    const reopened = await ctx.driver().evaluate<Record<string, unknown>>(
      `
    const [url, identity, key] = args;
    const m = await import(url);
    const db = await m.openChatDb(identity, Uint8Array.from(key));
    return {
      name: db.name,
      message: await db.messages.where('conversationId').equals(args[3]).first(),
      preview: (await db.contacts.get(args[3])).lastMessagePreview,
      files: (await m.getAllCachedFiles()).map((f) => f.Filename),
      cursor: (await db.folderCache.get('/')).nextCursor,
      parts: (await db.interruptedUploads.get('u1')).completedParts,
      counts: await ${counts},
    };
  `,
      chatDb,
      IDENTITY,
      key,
      PEER,
    );
    expect(reopened).toEqual({
      name: written.name,
      message: {
        id: 'm1',
        conversationId: PEER,
        sender: PEER,
        content: 'meet at the old mill',
        created_at: 100,
        status: 'read',
      },
      preview: 'meet at the old mill',
      files: ['tax return.pdf'],
      cursor: 'cursor-2',
      parts: [{ partNumber: 1, etag: '"e1"' }],
      counts: [1, 1, 1, 1],
    });

    await ctx.reload();
    const afterKeyChange = await ctx.driver().evaluate<number[]>(
      `
    const [url, identity] = args;
    const m = await import(url);
    const db = await m.openChatDb(identity, new Uint8Array(32).fill(200));
    return await ${counts};
  `,
      chatDb,
      IDENTITY,
    );
    expect(afterKeyChange).toEqual([0, 0, 0, 0]);
  });
}
