// Hands the single-device row and the security dialogs to the account dialog; their modules load
// when the dialog is first rendered, so they do not weigh on the start of the page.
import { lazy } from 'solid-js';
import { contributeAccountDialogRow } from '../../ui/slots';

contributeAccountDialogRow(
  'single-device-session',
  lazy(() => import('./SingleDeviceSessionToggle')),
);
contributeAccountDialogRow(
  'security-dialogs',
  lazy(() => import('./SecurityDialogs')),
);
