// "Download PDF" of the policy pages. In a browser a link to the page's PDF with a download
// name does it. Inside the shell such a link would go to the system's browser, which cannot
// load the page's local origin, so the embedded file is fetched and saved through the save dialog.
import { isNativeShell } from '../platform/platform';
import { fetchAndSave } from '../ui/save-to-device';

export function downloadPolicyPdf(url: string, name: string): Promise<boolean> {
  if (isNativeShell()) return fetchAndSave(url, name).catch(() => false);
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  link.target = '_blank';
  document.body.append(link);
  link.click();
  link.remove();
  return Promise.resolve(true);
}
