// What the file manager shows of the transfers, as signals it renders: its upload and download
// buttons (shown, laid out, extended), the add-new button's extension that the hint hands back,
// whether each list's Stop All can be pressed, and the offer to resume on the upload button. The
// transfers set them and fill their own two lists; they never reach for the screen's elements.
import { createSignal, type Accessor } from 'solid-js';
import type { ModalDialogElement } from '../ui/ModalDialog';

export interface TransferButton {
  /** The class "show": on at once when shown, off at once when hidden. */
  shown: Accessor<boolean>;
  /** In the layout, from its showing until a moment after its hiding. */
  laidOut: Accessor<boolean>;
  /** Extended with its label, as the hint of a transfer that starts. */
  extended: Accessor<boolean>;
}

function transferButton() {
  const [shown, setShown] = createSignal(false);
  const [laidOut, setLaidOut] = createSignal(false);
  const [extended, setExtended] = createSignal(false);
  let leaving: ReturnType<typeof setTimeout> | undefined;
  return {
    shown,
    laidOut,
    extended,
    setExtended,
    show() {
      clearTimeout(leaving);
      setLaidOut(true);
      setShown(true);
    },
    /** Takes "show" away at once and the button out of the layout after `delay` ms. */
    hide(delay = 500) {
      setShown(false);
      clearTimeout(leaving);
      leaving = setTimeout(() => setLaidOut(false), delay);
    },
  };
}

export const uploadButton = transferButton();
export const downloadButton = transferButton();

const [addNewExtended, setAddNewExtended] = createSignal(false);
/** Whether the add-new button is extended: the transfers hand the hint back to it. */
export { addNewExtended };

const [uploadsStoppable, setUploadsStoppable] = createSignal(false);
const [downloadsStoppable, setDownloadsStoppable] = createSignal(false);
/** Whether the Stop All of the upload list and of the download list can be pressed. */
export { downloadsStoppable, setDownloadsStoppable, setUploadsStoppable, uploadsStoppable };

/** The upload button's offer to resume: how many uploads, and what pressing it opens. */
export interface ResumeOffer {
  count: number;
  open: () => void;
}
const [resumeOffer, setResumeOffer] = createSignal<ResumeOffer | null>(null);
export { resumeOffer, setResumeOffer };

/** The hint of a transfer that starts: its button extended for 3 s, then the add-new button. */
export function hintTransfer(kind: 'upload' | 'download'): void {
  const [button, other] =
    kind === 'upload' ? [uploadButton, downloadButton] : [downloadButton, uploadButton];
  setAddNewExtended(false);
  other.setExtended(false);
  button.show();
  button.setExtended(true);
  setTimeout(() => {
    if (button.extended()) {
      button.setExtended(false);
      setAddNewExtended(true);
    }
  }, 3000);
}

/** A batch that ends: its button folds, the add-new button is extended again. */
export function settleTransfer(kind: 'upload' | 'download'): void {
  (kind === 'upload' ? uploadButton : downloadButton).setExtended(false);
  setAddNewExtended(true);
}

// ---- the two lists, which the transfers' own dialogs hand in ----

export interface TransferList {
  dialog: ModalDialogElement;
  list: HTMLElement;
}

let uploads: TransferList | null = null;
let downloads: TransferList | null = null;

export function setUploadList(elements: TransferList | null): void {
  uploads = elements;
}

export function setDownloadList(elements: TransferList | null): void {
  downloads = elements;
}

export const uploadList = (): TransferList | null => uploads;
export const downloadList = (): TransferList | null => downloads;
