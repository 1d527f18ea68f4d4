// The file-system and dialog plugins inside the real client: writes within the scopes, and the
// save dialog (answered from a prepared list) admitting the file it picked.
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, test } from 'vitest';
import { shellFixture } from '../lib/fixture.ts';
import { pageHelpers } from '../lib/plugin-client.ts';

describe('the file-system and dialog plugins', () => {
  const fx = shellFixture({ service: false, plugins: true, scriptTimeoutMs: null });
  const { home } = fx;

  const writeFile = (path: string, bytes: number[]) =>
    fx.session.evaluate<unknown>(
      `${pageHelpers}
      return await call('plugin:fs|write_file', new Uint8Array(args[1]),
        { headers: { path: encodeURIComponent(args[0]), options: '{}' } });`,
      path,
      bytes,
    );

  test('write_file into Downloads is admitted without a dialog', async () => {
    const path = join(home.downloads, 'direct.bin');
    expect(await writeFile(path, [0, 1, 2, 255])).toEqual(['ok', null]);
    expect([...readFileSync(path)]).toEqual([0, 1, 2, 255]);
  });

  test('write_file into a sub-folder is refused until the file is picked in a save dialog', async () => {
    const folder = join(home.downloads, 'sub');
    mkdirSync(folder);
    const path = join(folder, 'picked.txt');
    expect(await writeFile(path, [104, 105])).toEqual(['error', `forbidden path: ${path}`]);
    expect(existsSync(path)).toBe(false);

    home.addAnswers(path);
    const picked = await fx.session.evaluate<unknown>(
      `${pageHelpers} return await call('plugin:dialog|save', { options: { defaultPath: 'picked.txt' } });`,
    );
    expect(picked).toEqual(['ok', path]);
    expect(await writeFile(path, [104, 105])).toEqual(['ok', null]);
    expect(readFileSync(path, 'utf8')).toBe('hi');
    // The neighbour of the picked file stays refused.
    const other = join(folder, 'other.txt');
    expect(await writeFile(other, [1])).toEqual(['error', `forbidden path: ${other}`]);
  });

  test('the save dialog suggests only the base name of defaultPath', async () => {
    home.addAnswers({ folder: home.downloads }, null);
    const answers = await fx.session.evaluate<unknown[]>(
      `${pageHelpers}
      return [
        await call('plugin:dialog|save', { options: { defaultPath: '../../outside/evil.txt' } }),
        await call('plugin:dialog|save', { options: { defaultPath: 'cancelled.txt' } }),
      ];`,
    );
    expect(answers).toEqual([
      ['ok', join(home.downloads, 'evil.txt')],
      ['ok', null],
    ]);
  });

  test('a path with ".." cannot leave Downloads', async () => {
    const sneaky = `${home.downloads}/../escaped.txt`;
    expect(await writeFile(sneaky, [1])).toEqual([
      'error',
      `forbidden path: ${join(home.home, 'escaped.txt')}`,
    ]);
    expect(existsSync(join(home.home, 'escaped.txt'))).toBe(false);
  });

  test('the folder picker answers the chosen folder', async () => {
    home.addAnswers(home.downloads);
    const answer = await fx.session.evaluate<unknown>(
      `${pageHelpers} return await call('plugin:dialog|open', { options: { directory: true, multiple: false } });`,
    );
    expect(answer).toEqual(['ok', home.downloads]);
  });
});
