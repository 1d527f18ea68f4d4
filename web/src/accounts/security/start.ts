// Hands the single-device row and the security dialogs to the account dialog; their modules load
// when the dialog is first rendered, so they do not weigh on the start of the page.
import { lazy } from 'solid-js';
import { setAccountSecurityDialogs, setAccountSingleDeviceRow } from '../../shell/AccountDialog';

setAccountSingleDeviceRow(lazy(() => import('./SingleDeviceSessionToggle')));
setAccountSecurityDialogs(lazy(() => import('./SecurityDialogs')));
