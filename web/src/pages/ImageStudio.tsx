import { PlaceholderPage } from '../shell/PlaceholderPage';

export default function ImageStudio() {
  return <PlaceholderPage name="Image Studio" />;
}
