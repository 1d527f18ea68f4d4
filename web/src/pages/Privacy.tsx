import privacyPdf from '../landing/documents/privacy.pdf';
import privacyText from '../landing/documents/privacy.md?raw';
import { PolicyPage } from '../landing/PolicyPage';

export default function Privacy() {
  return (
    <PolicyPage
      page="privacy"
      markdown={privacyText}
      pdfUrl={privacyPdf}
      pdfName="Quorvane_Privacy_Policy.pdf"
    />
  );
}
