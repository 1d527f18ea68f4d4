import termsPdf from '../landing/documents/terms.pdf';
import termsText from '../landing/documents/terms.md?raw';
import { PolicyPage } from '../landing/PolicyPage';

export default function Terms() {
  return (
    <PolicyPage page="terms" markdown={termsText} pdfUrl={termsPdf} pdfName="Quorvane_Terms.pdf" />
  );
}
