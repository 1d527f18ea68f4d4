import { ImageStudio } from '../ai/ImageStudio';

export default function ImageStudioPage() {
  return <ImageStudio />;
}
