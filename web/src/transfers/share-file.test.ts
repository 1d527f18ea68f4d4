// @vitest-environment happy-dom
// Sharing a file from the item menu: the file is fetched and opened on the device, then handed
// to the system's share sheet; where there is none, or it refuses the file, the toast offers the
// download of the same bytes instead.
import 'fake-indexeddb/auto';
import { afterEach, beforeAll, beforeEach, describe, expect, test, vi } from 'vitest';
import { throttle } from '../ui/throttle';
import { sealedDownload } from '../vault/fetch.test-support';
import { shareFile } from './download';

const platform = vi.hoisted(() => ({
  canShare: vi.fn(() => true),
  canShareData: vi.fn((_data?: unknown) => true),
  share: vi.fn(async (_data: { files?: File[] }) => undefined),
}));
vi.mock('../platform/platform', async (original) => ({
  ...(await original<typeof import('../platform/platform')>()),
  ...platform,
}));
const toast = vi.hoisted(() => ({
  displayMessage: vi.fn(),
  showActionToast: vi.fn((_text: string, _label: string, _run: () => void) => undefined),
}));
vi.mock('../ui/toast', async (original) => ({
  ...(await original<typeof import('../ui/toast')>()),
  ...toast,
}));
const saved = vi.hoisted(() => ({ saveToDevice: vi.fn(async (_blob: Blob, _name: string) => {}) }));
vi.mock('../ui/save-to-device', () => saved);

const FILE_ID = '1d2c3b4a-5f6e-4d7c-8b9a-0f1e2d3c4b5a';
const plain = new TextEncoder().encode('minutes of the meeting');
let downloadBody: Record<string, string>;
let stored: ArrayBuffer;
let downloadStatus = 200;

beforeAll(async () => {
  ({ downloadBody, stored } = await sealedDownload(
    'sharer@example.test',
    'http://bucket.test/vault/minutes',
    'minutes.txt',
    plain,
  ));
});

beforeEach(() => {
  downloadStatus = 200;
  vi.stubGlobal(
    'fetch',
    vi.fn(async (input: RequestInfo | URL) => {
      // The presigned GET of the storage, read as a stream of sealed chunks.
      if (String(input) === downloadBody.url) return new Response(stored.slice(0));
      return downloadStatus === 200
        ? new Response(JSON.stringify(downloadBody), { status: 200 })
        : new Response(JSON.stringify({ error: { message: 'File not found' } }), {
            status: downloadStatus,
          });
    }),
  );
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.clearAllMocks();
  platform.canShare.mockImplementation(() => true);
  platform.canShareData.mockImplementation(() => true);
  platform.share.mockImplementation(async () => undefined);
});

function context() {
  return {
    displayMessage: vi.fn(),
    currentDirectory: () => ({ FolderId: '/' }),
    fetchUserFileList: vi.fn(),
    throttle,
  };
}

const bytesOf = async (blob: Blob) => new Uint8Array(await blob.arrayBuffer());

describe('sharing a file', () => {
  test('hands the opened file to the share sheet under its own name and type', async () => {
    await shareFile(FILE_ID, null, null, context());
    const [data] = platform.share.mock.calls[0]!;
    const file = data.files![0]!;
    expect([file.name, file.type]).toEqual(['minutes.txt', 'text/plain']);
    expect(await bytesOf(file)).toEqual(plain);
    expect(toast.displayMessage).toHaveBeenCalledWith('File sharing started successfully', true);
  });

  test('without a share sheet it says so and shares nothing', async () => {
    platform.canShare.mockImplementation(() => false);
    await shareFile(FILE_ID, null, null, context());
    expect(toast.displayMessage).toHaveBeenCalledWith('Share is not supported on this device.');
    expect(platform.share).not.toHaveBeenCalled();
  });

  test.each([
    ['refuses the file', () => platform.canShareData.mockImplementation(() => false)],
    [
      'fails',
      () =>
        platform.share.mockImplementation(async () => {
          throw new Error('sharing is not available');
        }),
    ],
  ])(
    'when the share sheet %s, the toast offers the download of the same bytes',
    async (_what, arrange) => {
      arrange();
      await shareFile(FILE_ID, null, null, context());
      const [text, label, run] = toast.showActionToast.mock.calls[0]!;
      expect([text, label]).toEqual([
        'Your browser does not support sharing this type of file. Do you want to download it instead?',
        'Download',
      ]);
      run();
      expect(saved.saveToDevice).toHaveBeenCalledTimes(1);
      const [blob, name] = saved.saveToDevice.mock.calls[0]!;
      expect(name).toBe('minutes.txt');
      expect(await bytesOf(blob)).toEqual(plain);
    },
  );

  test('a file gone from the service is said so and the folder is listed again', async () => {
    downloadStatus = 404;
    const ctx = context();
    await shareFile(FILE_ID, null, null, ctx);
    expect(toast.displayMessage).toHaveBeenCalledWith('Share error: File not found');
    expect(ctx.fetchUserFileList).toHaveBeenCalledWith({ FolderId: '/' }, true);
    expect(platform.share).not.toHaveBeenCalled();
  });
});
