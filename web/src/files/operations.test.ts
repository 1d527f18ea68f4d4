import { beforeEach, describe, expect, it, vi } from 'vitest';
import { FEK_NOT_FOUND } from '../crypto/keys';
import type { FileRecord } from '../vault/records';
import { fileRecord } from '../vault/test-records';

const calls: { url: string; method?: string; json?: unknown }[] = [];
let fek: CryptoKey | null = null;

vi.mock('../platform/client', async (original) => ({
  ...(await original<typeof import('../platform/client')>()),
  apiFetch: vi.fn(async (url: string, options: { method?: string; json?: unknown }) => {
    calls.push({ url, method: options.method, json: options.json });
    return new Response(JSON.stringify({ ok: true }), { status: 200 });
  }),
}));
vi.mock('../crypto/keys', async (original) => ({
  ...(await original<typeof import('../crypto/keys')>()),
  requireFek: vi.fn(async () => {
    if (!fek) throw new Error('Encryption key not found — please sign in again.');
    return fek;
  }),
}));
const toasts: string[] = [];
vi.mock('../ui/toast', () => ({ displayMessage: (text: string) => toasts.push(text) }));

const { createFolder, renameOrMoveFile } = await import('./operations');

const record = (id: string, extra: Partial<FileRecord> = {}): FileRecord =>
  fileRecord({ FileId: id, Filename: 'old', FileSize: 1, UploadTimestamp: '', ...extra });

const manager = { setCurrentDirectory: vi.fn() } as never;

beforeEach(() => {
  calls.length = 0;
  toasts.length = 0;
  fek = null;
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

describe('file operations', () => {
  it('refuses to create a folder without the FEK and sends nothing', async () => {
    await createFolder(manager, '/', 'Taxes 2026', []);
    expect(calls).toEqual([]);
    expect(toasts).toEqual([`Error creating folder: ${FEK_NOT_FOUND}`]);
  });

  it('creates a folder with its name sealed and the root as the empty text', async () => {
    fek = await crypto.subtle.generateKey({ name: 'AES-GCM', length: 256 }, true, [
      'encrypt',
      'decrypt',
    ]);
    await createFolder(manager, '/', 'New Folder', [
      record('x', { Filename: 'new folder', IsFolder: true }),
    ]);
    const body = calls[0]!.json as Record<string, string>;
    expect(body.parent_folder_id).toBe('');
    expect(body.encrypted_file_key).toMatch(/^[0-9a-f]{96}$/);
    expect(body.encrypted_file_key_salt).toMatch(/^[0-9a-f]{24}$/);
    expect(JSON.stringify(body)).not.toContain('New Folder');
  });

  it('moves only what changes place, with the root as the empty text; a keyless rename is plain', async () => {
    fek = await crypto.subtle.generateKey({ name: 'AES-GCM', length: 256 }, true, [
      'encrypt',
      'decrypt',
    ]);
    await renameOrMoveFile(
      [record('a', { FileLocation: 'f1' }), record('b', { FileLocation: '/' })],
      '/',
      null,
    );
    expect(calls.map((c) => [c.method, c.url.split('/').pop(), c.json])).toEqual([
      ['PATCH', 'a', { parent_folder_id: '' }],
    ]);
    calls.length = 0;
    await renameOrMoveFile([record('c')], null, 'plain name');
    expect(calls.map((c) => c.json)).toEqual([{ file_name_ciphertext: 'plain name' }]);
    await expect(renameOrMoveFile([record('d')], null, null)).rejects.toThrow(
      'Target destination or new name must be provided.',
    );
  });
});
