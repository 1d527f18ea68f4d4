import { PlaceholderPage } from '../shell/PlaceholderPage';

export default function SharedWithMe() {
  return <PlaceholderPage name="Shared with me" />;
}
