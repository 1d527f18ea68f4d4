import { DocumentStudio } from '../ai/DocumentStudio';

export default function DocumentStudioPage() {
  return <DocumentStudio />;
}
