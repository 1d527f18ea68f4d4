// @vitest-environment happy-dom
// The shared dialog's headline and description: set by its props (again when they change, as a
// new language does) and, in between, by the element's properties.
import { createSignal } from 'solid-js';
import { render } from 'solid-js/web';
import { afterEach, expect, test } from 'vitest';
import { ModalDialog, type ModalDialogElement } from './ModalDialog';

let dispose = () => {};
afterEach(() => {
  dispose();
  document.body.replaceChildren();
});

test('the texts follow the props and the element properties, whichever changed last', () => {
  const [headline, setHeadline] = createSignal('Move "minutes.txt"');
  const [description, setDescription] = createSignal('Choose a destination folder.');
  let element: ModalDialogElement | undefined;
  const host = document.createElement('div');
  document.body.append(host);
  dispose = render(
    () => (
      <ModalDialog
        id="texts-dialog"
        headline={headline()}
        description={description()}
        ref={(dialog) => (element = dialog)}
      />
    ),
    host,
  );
  const shown = () => [host.querySelector('h3')?.textContent, host.querySelector('p')?.textContent];
  expect(shown()).toEqual(['Move "minutes.txt"', 'Choose a destination folder.']);

  setHeadline('Sposta "minutes.txt"');
  setDescription('Scegli una cartella di destinazione.');
  expect(shown()).toEqual(['Sposta "minutes.txt"', 'Scegli una cartella di destinazione.']);

  element!.headline = 'Uploaded files';
  element!.description = '';
  expect(shown()).toEqual(['Uploaded files', undefined]);
  expect(element!.headline).toBe('Uploaded files');

  setHeadline('Verplaats "minutes.txt"');
  expect(shown()[0]).toBe('Verplaats "minutes.txt"');
});
