// Hands the upload engine's resume offer to the top bar: the refresh of the count of interrupted
// uploads it shows, and the dialog its "Resume (n)" button opens. The record store and the
// dialog are loaded on first use, so neither weighs on the start of the page.
import { registerTopBarActivities } from '../ui/slots';

registerTopBarActivities({
  refreshInterruptedCount: () =>
    import('./resume-store').then((store) => store.refreshInterruptedCount()),
  openResumeDialog: (navigate) =>
    import('./resume-dialog').then((resume) => resume.openResumeDialog(navigate)),
});
