// Hands the single-device row to the account dialog; its module loads when the dialog is first
// rendered, so it does not weigh on the start of the page.
import { lazy } from 'solid-js';
import { contributeAccountDialogRow } from '../../ui/slots';

contributeAccountDialogRow(
  'single-device-session',
  lazy(() => import('./SingleDeviceSessionToggle')),
);
