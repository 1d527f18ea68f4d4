// @vitest-environment happy-dom
// While items are being selected, each tile and row shows whether it is one of them, and the mark
// follows the selection as it changes.
import { createSignal, type Component } from 'solid-js';
import { render } from 'solid-js/web';
import { afterEach, describe, expect, test } from 'vitest';
import { fileRecord } from '../vault/test-records';
import { FileGridCard, FileListRow, type RecordViewProps } from './RecordViews';

let dispose = () => {};
afterEach(() => {
  dispose();
  document.body.replaceChildren();
});

const record = fileRecord({ FileId: 'f-1', Filename: 'minutes.txt', FileSize: 100 });

describe('the selection mark', () => {
  test.each([
    ['grid tile', FileGridCard],
    ['list row', FileListRow],
  ] as [string, Component<RecordViewProps>][])('of a %s follows the selection', (_name, View) => {
    const [selected, setSelected] = createSignal(false);
    const [anySelected, setAnySelected] = createSignal(false);
    const host = document.createElement('div');
    document.body.append(host);
    dispose = render(
      () => (
        <View
          record={record}
          index={0}
          selected={selected()}
          anySelected={anySelected()}
          onToggle={() => {}}
          onActions={() => {}}
          onOpen={() => {}}
          tr={(_key, fallback) => fallback}
        />
      ),
      host,
    );
    const mark = () =>
      host
        .querySelector('[aria-label="Selected"], [aria-label="Not selected"]')
        ?.getAttribute('aria-label') ?? null;
    expect(mark()).toBeNull();
    setAnySelected(true);
    expect(mark()).toBe('Not selected');
    setSelected(true);
    expect(mark()).toBe('Selected');
    setSelected(false);
    expect(mark()).toBe('Not selected');
  });
});
