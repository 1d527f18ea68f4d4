// @vitest-environment happy-dom
// A batch of files against a stand-in service and storage whose PUTs wait for the test: what
// the page does, in order.
import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import type { ModalDialogElement } from '../ui/ModalDialog';
import { rootRef } from '../vault/records';

const events: string[] = [];

vi.mock('../crypto/keys', async (original) => ({
  ...(await original<typeof import('../crypto/keys')>()),
  requireFek: vi.fn(async () =>
    crypto.subtle.generateKey({ name: 'AES-GCM', length: 256 }, true, ['encrypt', 'decrypt']),
  ),
}));

vi.mock('../crypto/sealed', async (original) => {
  const real = await original<typeof import('../crypto/sealed')>();
  return {
    ...real,
    encryptFile: vi.fn(async (file: Blob, key: CryptoKey) => {
      events.push(`seal ${(file as File).name}`);
      return real.encryptFile(file, key);
    }),
  };
});

vi.mock('../ui/lazy-libraries', async (original) => ({
  ...(await original<typeof import('../ui/lazy-libraries')>()),
  loadAnimationPlayer: () => Promise.reject(new Error('no player here')),
}));
vi.mock('../ui/toast', () => ({ displayMessage: () => {}, showActionToast: () => {} }));

let uploads = 0;
vi.mock('../platform/client', async (original) => ({
  ...(await original<typeof import('../platform/client')>()),
  apiFetch: vi.fn(async (url: string) => {
    const path = new URL(url).pathname.replace(/^\/apiv2\//, '');
    if (path === 'vault/uploads') {
      uploads += 1;
      events.push(`init u${uploads}`);
      return Response.json({
        upload_id: `u${uploads}`,
        temp_key: 't',
        presigned_url: `http://bucket.test/u${uploads}`,
      });
    }
    const complete = /^vault\/uploads\/([^/]+)\/complete$/.exec(path);
    if (complete) {
      events.push(`complete ${complete[1]}`);
      return Response.json({ file_id: `f-${complete[1]}` });
    }
    return new Response('{}', { status: 404 });
  }),
}));

// PUTs that wait until the test answers them.
const held: { url: string; answer: () => void }[] = [];
class HeldXhr {
  status = 0;
  upload = { onprogress: null };
  onload: (() => void) | null = null;
  onerror: (() => void) | null = null;
  onabort: (() => void) | null = null;
  #url = '';
  open(_method: string, url: string) {
    this.#url = url;
  }
  setRequestHeader() {}
  send() {
    events.push(`put ${this.#url.split('/').pop()}`);
    held.push({
      url: this.#url,
      answer: () => {
        this.status = 200;
        this.onload?.();
      },
    });
  }
  abort() {
    this.onabort?.();
  }
  getResponseHeader() {
    return null;
  }
}

const { uploadFiles } = await import('./upload-engine');
const { setUploadList } = await import('./status');

beforeEach(() => {
  events.length = 0;
  held.length = 0;
  uploads = 0;
  vi.stubGlobal('XMLHttpRequest', HeldXhr);
  document.body.innerHTML = '<dialog id="upload-dialog"><div id="upload-list"></div></dialog>';
  setUploadList({
    dialog: document.getElementById('upload-dialog') as unknown as ModalDialogElement,
    list: document.getElementById('upload-list')!,
  });
});
afterEach(() => vi.unstubAllGlobals());

const context = () => ({
  t: (_key: string, fallback: string) => fallback,
  currentDirectory: rootRef,
  setCurrentDirectory: () => {},
  getCurrentDirectoryFileList: () => [],
  fetchUserFileList: async () => {},
  setFiles: () => {},
  setFullFileList: () => {},
  displayMessage: () => {},
  uploadState: { setController: () => {}, setIsUploading: () => {} },
});

const until = async (what: () => boolean) => {
  for (let i = 0; i < 2000 && !what(); i++) await new Promise((r) => setTimeout(r, 1));
  expect(what()).toBe(true);
};

test('while one file is sent the next is sealed, and files are still stored one at a time', async () => {
  const files = ['a.bin', 'b.bin', 'c.bin'].map((name, i) => new File([`bytes of ${i}`], name));
  const batch = uploadFiles(files, context());
  for (const n of [1, 2, 3]) {
    await until(() => held.length === 1);
    // The PUT of this file is in flight: the next file is being sealed already, nothing else.
    if (n < 3) await until(() => events.includes(`seal ${files[n]!.name}`));
    expect(events.filter((e) => e.startsWith('init'))).toHaveLength(n);
    held.shift()!.answer();
  }
  await batch;
  expect(events).toEqual([
    'init u1',
    'seal a.bin',
    'put u1',
    'seal b.bin',
    'complete u1',
    'init u2',
    'put u2',
    'seal c.bin',
    'complete u2',
    'init u3',
    'put u3',
    'complete u3',
  ]);
  expect(
    [...document.querySelectorAll('#upload-list .upload-list-item')].map(
      (row) => (row as HTMLElement).dataset.state,
    ),
  ).toEqual(['complete', 'complete', 'complete']);
});
