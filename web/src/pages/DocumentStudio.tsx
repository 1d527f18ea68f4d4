import { PlaceholderPage } from '../shell/PlaceholderPage';

export default function DocumentStudio() {
  return <PlaceholderPage name="Document Studio" />;
}
